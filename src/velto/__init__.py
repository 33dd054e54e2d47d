"""velto: diagnostics and tuning for fitted tabular models."""
