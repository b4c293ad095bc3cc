#!/usr/bin/env python3
"""Renders MQTT value templates as Home Assistant does: Jinja2, sandboxed,
with the payload as `value` and, parsed, as `value_json`.

    render_templates.py FILE    FILE: a JSON array of {"template", "payload"}

Prints a JSON array of the rendered texts ({"error": ...} for a template
that fails). Exits 3 when Jinja2 is not installed.
"""
import json
import sys

try:
    from jinja2.sandbox import ImmutableSandboxedEnvironment
except ImportError:
    sys.exit(3)

env = ImmutableSandboxedEnvironment()
out = []
for case in json.load(open(sys.argv[1])):
    try:
        payload = case["payload"]
        try:
            value_json = json.loads(payload)
        except ValueError:
            value_json = None
        out.append(env.from_string(case["template"]).render(value=payload, value_json=value_json))
    except Exception as e:  # the template's fault, reported to the test
        out.append({"error": f"{type(e).__name__}: {e}"})
print(json.dumps(out))
