#!/usr/bin/env bash
# Seeds fuzz/corpus/json with real replies of the PI Web API simulator: a few replies of each
# route the bridge uses (listings, points, attributes, the four value streams, summaries,
# batches, error bodies). The files are kept in the tree; run this again after the simulator's
# replies change.
#
#   fuzz/make-corpus.sh [PIWEBSIM_BINARY]      (default out/release/piwebsim/piwebsim)
set -euo pipefail
cd "$(dirname "$0")/.."
sim=${1:-out/release/piwebsim/piwebsim}
out=fuzz/corpus/json
[ -x "$sim" ] || { echo "make-corpus: no simulator at $sim (build it first: ./run test)" >&2; exit 2; }

work=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$work"' EXIT
tools/make-test-certs.sh "$work" > /dev/null
# The simulator goes when its standard input (our fifo's writer, fd 3) closes.
mkfifo "$work/stdin"
"$sim" --listen 127.0.0.1:0 --cert "$work/server.pem" --key "$work/server.key" \
       --now 2024-03-01T12:00:00Z --exit-on-stdin-eof < "$work/stdin" > "$work/listening" 2>&1 &
exec 3> "$work/stdin"
for _ in $(seq 50); do grep -q '^listening on' "$work/listening" && break; sleep 0.1; done
port=$(sed -n 's/^listening on https:\/\/127.0.0.1:\([0-9]*\)$/\1/p' "$work/listening")
[ -n "$port" ] || { echo "make-corpus: the simulator did not start" >&2; cat "$work/listening" >&2; exit 1; }
base="https://127.0.0.1:$port/piwebapi"

mkdir -p "$out"
fetch() {  # fetch NAME PATH [curl options...]
  local name=$1 path=$2; shift 2
  curl -s --cacert "$work/ca.pem" "$@" "$base$path" > "$out/$name.json"
}

fetch home ""
fetch dataservers /dataservers
ds=$(jq -r '.Items[0].WebId' "$out/dataservers.json")
fetch dataserver "/dataservers/$ds"
fetch points-all "/dataservers/$ds/points?maxCount=20"
fetch points-filter "/dataservers/$ds/points?nameFilter=SIN*&selectedFields=Items.Name;Items.WebId"
fetch points-none "/dataservers/$ds/points?nameFilter=NOSUCH*"
fetch point-by-path "/points?path=%5C%5CPISRV01%5CSINUSOID"
# One point of each kind of value: a float, an integer, a string, a digital state, a time.
for name in SINUSOID Line1.Count Operator.Note Pump1.State Batch1.StartTime; do
  id=$(jq -r --arg n "$name" '.Items[] | select(.Name == $n) | .WebId' "$out/points-all.json")
  [ -n "$id" ] || continue
  key=$(echo "$name" | tr 'A-Z.' 'a-z-')
  fetch "point-$key" "/points/$id"
  fetch "value-$key" "/streams/$id/value"
  fetch "recorded-$key" "/streams/$id/recorded?startTime=*-2h&endTime=*&maxCount=12"
  fetch "interpolated-$key" "/streams/$id/interpolated?startTime=*-1h&endTime=*&interval=10m"
  fetch "plot-$key" "/streams/$id/plot?startTime=*-1h&endTime=*&intervals=4"
  fetch "summary-$key" "/streams/$id/summary?startTime=*-1d&endTime=*&summaryType=All&calculationBasis=TimeWeighted"
done
sin=$(jq -r '.WebId' "$out/point-sinusoid.json")
fetch attributes "/points/$sin/attributes"
fetch attribute-pointtype "/points/$sin/attributes/pointtype"
fetch points-multiple "/points/multiple?webId=$sin&webId=NOSUCHWEBID"
fetch error-not-found "/points/NOSUCHWEBID"
fetch error-bad-time "/streams/$sin/recorded?startTime=yesterday-ish"
fetch batch /batch -X POST -H 'Content-Type: application/json' --data-binary @- <<JSON
{"TAGLIST": {"Method": "GET", "Resource": "$base/dataservers/$ds/points?nameFilter=SIN*"},
 "SNAPSHOT": {"Method": "GET", "Resource": "$base/streams/{0}/value",
              "Parameters": ["\$.TAGLIST.Content.Items[*].WebId"], "ParentIds": ["TAGLIST"]}}
JSON
ls "$out" | wc -l | xargs echo "make-corpus: replies in $out:"

# Times of the replies for parseIsoDateTime; names, web ids and paths (UTF-16LE behind two
# capacity bytes) for the URL target.
mkdir -p fuzz/corpus/isotime fuzz/corpus/url
jq -r '.. | strings | select(test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T"))' "$out"/*.json | sort -u | head -40 |
  while IFS= read -r t; do printf '%s' "$t" > "fuzz/corpus/isotime/$(printf '%s' "$t" | md5sum | cut -c1-12)"; done
jq -r '.. | objects | (.Name?, .WebId?, .Path?) | strings' "$out"/*.json | sort -u | head -60 |
  while IFS= read -r t; do
    { printf '\xe4\x10'; printf '%s\0%s' "$t" "nameFilter" | iconv -f UTF-8 -t UTF-16LE; } \
      > "fuzz/corpus/url/$(printf '%s' "$t" | md5sum | cut -c1-12)"
  done
ls fuzz/corpus/isotime fuzz/corpus/url | grep -vc : | xargs echo "make-corpus: times and names:"
