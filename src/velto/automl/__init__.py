"""Hyper-parameter tuning: tune (Tuner, CustomHPO, the default search spaces and pareto_plot), and
the stand-ins tpe and random_search (the TPE and random searches that tune runs)."""
