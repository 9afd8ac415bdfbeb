#!/usr/bin/env bash
# The program starts without the libraries of what it does only now and then: the
# HTTPS client and libcrypto are opened on the first update request, not loaded and
# relocated at every start.
set -euo pipefail
needed=$(readelf -d "$1" | grep NEEDED || true)
if grep -E 'libcurl|libcrypto|libssl' <<<"$needed"; then
  echo "$1 is linked against a library it should open when first needed" >&2
  exit 1
fi
