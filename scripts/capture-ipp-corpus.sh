#!/usr/bin/env bash
# Records real answers of ippeveprinter and the CUPS scheduler to the
# requests of the IPP backend, as seeds for fuzz_ipp and as the recorded
# answers that the codec's tests parse:
#   scripts/capture-ipp-corpus.sh [out-dir]     (default fuzz/corpus/ipp)
# Needs the native fuzz build's make_ipp_requests (build-fuzz/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/fuzz/corpus/ipp}
tool=$root/build-fuzz/bin/make_ipp_requests
peers=$(mktemp -d /tmp/zirovu-capture.XXXXXX)
trap 'bash "$root/scripts/test-peers.sh" stop "$peers"; rm -rf "$peers"' EXIT
bash "$root/scripts/test-peers.sh" start "$peers"
mkdir -p "$out"

post() {  # uri request-file answer-file
  local http=${1/ipp:/http:}
  curl -sS --max-time 10 -H 'Content-Type: application/ipp' --data-binary @"$2" "$http" -o "$3"
}

for server in ippeve cupsd; do
  uri=$(cat "$peers/$server.uri")
  req=$peers/req-$server
  mkdir -p "$req"
  "$tool" "$req" "$uri" 1
  post "$uri" "$req/request-get-printer-attributes.ipp" "$out/$server-get-printer-attributes.ipp"
  post "$uri" "$req/request-get-printer-attributes-all.ipp" "$out/$server-get-printer-attributes-all.ipp"
  post "$uri" "$req/request-create-printer-subscription.ipp" "$out/$server-create-printer-subscription.ipp"
  if [ "$server" = cupsd ]; then
    q=$(cat "$peers/cupsd.queue")
    bash "$root/scripts/test-peers.sh" cups "$peers" cupsdisable -r "seed capture" "$q"
    echo hello | bash "$root/scripts/test-peers.sh" cups "$peers" lp -d "$q" -t seed >/dev/null
    bash "$root/scripts/test-peers.sh" cups "$peers" cupsenable "$q"
    sleep 1
    post "$uri" "$req/request-get-printer-attributes.ipp" "$out/$server-get-printer-attributes-stopped.ipp"
    post "$uri" "$req/request-get-notifications.ipp" "$out/$server-get-notifications.ipp"
    post "$uri" "$req/request-renew-subscription.ipp" "$out/$server-renew-subscription.ipp"
    post "$uri" "$req/request-cancel-subscription.ipp" "$out/$server-cancel-subscription.ipp"
    post "$uri" "$req/request-get-notifications.ipp" "$out/$server-get-notifications-cancelled.ipp"
  fi
done
cp "$peers/req-cupsd"/request-*.ipp "$out/"
ls -l "$out"
