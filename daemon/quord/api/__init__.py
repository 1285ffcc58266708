"""HTTP and WebSocket routes, one module per group of the catalogue.

Every module here that defines ``setup(app)`` is registered by ``create_app``;
a new group plugs in by existing.
"""
