#!/usr/bin/env bash
# The committed default data set is exactly what the generator writes.
set -euo pipefail
src="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python3 "$src/tools/make_default_data.py" "$out"
for f in "$src"/data/_data_*.txt; do
  cmp "$f" "$out/$(basename "$f")"
done
[ "$(ls "$out" | wc -l)" -eq 10 ]
echo "default data regenerates byte for byte"
