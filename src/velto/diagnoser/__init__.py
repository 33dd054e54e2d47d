"""Diagnostic modules: frailscan (weak regions), jolttest (noise robustness) and sturdix
(worst-sample scores)."""
