"""Workflow configuration tables: knobset."""
