#!/usr/bin/env python3
"""Prints a secrets.yaml of N values of a few kinds, grouped under twenty keys as a project's
secrets are:   gen_secrets.py N"""
import sys

n = int(sys.argv[1])
groups = {}
for i in range(n):
    groups.setdefault("app%02d" % (i % 20), []).append(i)
for g, items in groups.items():
    print(g + ":")
    for i in items:
        print("    key%04d: %s" % (i, ["s3cr3t-value-%d-xxxxxxxxxxxxxxxx" % i, str(i * 7), "true"][i % 3]))
