#!/usr/bin/env bash
# Installs code-server (npm, runs on Node 20) into a cache folder outside the
# checkout, once; later runs reuse it. Prints the path of a `code-server` wrapper.
# The finished install is marked by a stamp file, so an interrupted one is redone.
set -euo pipefail

VERSION=4.100.3
cache="${VANTOREL_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorel-tests}"
root="$cache/code-server-$VERSION"
wrapper="$root/bin/code-server"
stamp="$root/.installed"

if [ -f "$stamp" ] && [ -x "$wrapper" ]; then echo "$wrapper"; exit 0; fi

mkdir -p "$cache"
# One installer at a time; a second one waits, then finds the stamp.
exec 9>"$cache/.code-server.lock"
flock 9
if [ -f "$stamp" ] && [ -x "$wrapper" ]; then echo "$wrapper"; exit 0; fi

command -v rg >/dev/null || { echo "install-code-server: ripgrep (rg) is missing; run scripts/deps.sh --test" >&2; exit 1; }
rm -rf "$root"
mkdir -p "$root"
log="$root/install.log"
{
  cd "$root"
  echo '{"name":"code-server-cache","private":true}' > package.json
  npm install --no-audit --no-fund --ignore-scripts "code-server@$VERSION"
  npm rebuild argon2 --build-from-source
  cd node_modules/code-server/lib/vscode
  export npm_config_yes=true npm_config_unsafe_perm=true
  npm install --no-audit --no-fund --omit=dev --ignore-scripts
  mkdir -p node_modules/@vscode/ripgrep/bin
  ln -sf "$(command -v rg)" node_modules/@vscode/ripgrep/bin/rg
  npm rebuild
  ln -sfn node_modules node_modules.asar
  ln -sf code-linux.sh bin/remote-cli/code-server 2>/dev/null || true
  ln -sf browser-linux.sh bin/helpers/browser.sh 2>/dev/null || true
  cd extensions
  npm install --no-audit --no-fund --omit=dev
} >"$log" 2>&1 || { echo "install-code-server: failed; see $log" >&2; tail -n 20 "$log" >&2; exit 1; }

mkdir -p "$root/bin"
cat >"$wrapper" <<WRAP
#!/bin/sh
exec node "$root/node_modules/code-server/out/node/entry.js" "\$@"
WRAP
chmod 755 "$wrapper"
touch "$stamp"
echo "$wrapper"
