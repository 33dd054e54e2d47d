"""Diagnostic modules: frailscan (weak regions), trustband (conformal reliability) and kitbag
(population stability index)."""
