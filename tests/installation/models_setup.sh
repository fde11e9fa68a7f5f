#!/bin/sh
# Installs the schema check's npm packages into the build tree once: a second run with the
# same lock file installs nothing.
set -eu
src=$1
dir=$2
mkdir -p "$dir"
cp "$src/schema-check.mjs" "$src/package.json" "$dir/"
if [ -f "$dir/node_modules/.ostra-lock" ] && cmp -s "$src/package-lock.json" "$dir/node_modules/.ostra-lock"; then
  echo "schema check packages already installed"
  exit 0
fi
command -v npm >/dev/null || { echo "npm is not installed (scripts/deps.sh installs it)"; exit 1; }
cp "$src/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --silent)
cp "$src/package-lock.json" "$dir/node_modules/.ostra-lock"
echo "schema check packages installed"
