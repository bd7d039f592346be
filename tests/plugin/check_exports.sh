#!/bin/sh
# The plugin exports the IFD handler entry points and nothing else.
set -eu
plugin=$1
symbols=$(nm -D --defined-only "$plugin" | awk '{print $3}' | sort)
others=$(printf '%s\n' "$symbols" | grep -v '^IFDH' || true)
if [ -n "$others" ]; then
  echo "exported besides IFDH*:"; echo "$others"; exit 1
fi
for name in IFDHCreateChannelByName IFDHCreateChannel IFDHCloseChannel IFDHGetCapabilities \
            IFDHSetCapabilities IFDHSetProtocolParameters IFDHPowerICC IFDHTransmitToICC \
            IFDHControl IFDHICCPresence; do
  printf '%s\n' "$symbols" | grep -qx "$name" || { echo "missing $name"; exit 1; }
done
# Everything the plugin needs is resolved at load time.
ldd -r "$plugin" 2>&1 | grep -q 'undefined symbol' && { echo "undefined symbols"; exit 1; }
exit 0
