"""Diagnostic modules: frailscan (weak regions), gapscan (overfit and underfit regions), trustband
(conformal reliability), jolttest (noise robustness), and the stand-ins kitbag (population
stability index) and sturdix (worst-sample scores)."""
