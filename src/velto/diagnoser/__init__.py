"""Diagnostic modules: frailscan (weak regions)."""
