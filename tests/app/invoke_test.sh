#!/usr/bin/env bash
# The headless driver, run as a developer would: one command per run, on a
# fresh home, answer on stdout, addresses to open on stderr.
#   tests/app/invoke_test.sh build/quorvane-invoke
set -u
DRIVER=${1:?usage: invoke_test.sh PATH/TO/quorvane-invoke}
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME="$HOME_DIR/home" XDG_CONFIG_HOME="$HOME_DIR/config" XDG_DATA_HOME="$HOME_DIR/data"
mkdir -p "$HOME"
failures=0

# run NAME [JSON]: sets OUT, ERR and RC.
run() {
    OUT=$("$DRIVER" "$@" 2>"$HOME_DIR/stderr")
    RC=$?
    ERR=$(cat "$HOME_DIR/stderr")
}

check() {  # check WHAT EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1"
        echo "  expected: $2"
        echo "  actual:   $3"
        failures=$((failures + 1))
    fi
}

run app_version
check "app_version" '"1.73.28" 0' "$OUT $RC"

run app_kind
check "app_kind" '"" 0' "$OUT $RC"

run build_stamp
if ! [[ "$OUT" =~ ^\"[0-9]{1,2}/[0-9]{1,2}\ [0-9][0-9]:[0-9][0-9]\"$ ]] || [ "$RC" != 0 ]; then
    echo "FAIL: build_stamp answered $OUT ($RC)"
    failures=$((failures + 1))
fi

run APP_KIND
check "unknown name" '"Command APP_KIND not found" 1' "$OUT $RC"

run auth_call_name_set '{}'
check "missing name" \
    '"invalid args `name` for command `auth_call_name_set`: command auth_call_name_set missing required key name" 1' \
    "$OUT $RC"

run auth_call_name_set '{"name":7}'
check "name of the wrong type" \
    '"invalid args `name` for command `auth_call_name_set`: invalid type: integer `7`, expected a string" 1' \
    "$OUT $RC"

run auth_call_name_get
check "no call name yet" 'null 0' "$OUT $RC"

run auth_call_name_set '{"name":"　山田　"}'
check "call name stored" 'null 0' "$OUT $RC"
run auth_call_name_get
check "call name trimmed" '"山田" 0' "$OUT $RC"

run data_status
check "data_status on a fresh home" \
    '{"customer":0,"customer_month":0,"import_accounting":0,"import_marketing":0,"import_payment":0,"pocket":0,"product":0,"strac":0} 0' \
    "$OUT $RC"

run manabi_links
count=$(grep -o '{"head":"[^"]*","name":"[^"]*","decided":\(true\|false\)}' <<<"$OUT" | wc -l)
undecided=$(grep -o '"decided":false' <<<"$OUT" | wc -l)
check "manabi_links records" '10 1 0' "$count $undecided $RC"

run help_screens
check "help_screens" '["top","bunseki","kokyaku","sanbo","getsuji","settings","jisha","manabi","aikoza","yobo"] 0' "$OUT $RC"

run open_moshikizu '{"id":""}'
check "unknown video" '"その動画は一覧にありません" 1' "$OUT $RC"
check "unknown video opens nothing" '' "$(grep '^open: ' <<<"$ERR")"

run open_help '{"screen":"nope"}'
top=$(grep -c '^open: https://.*/page/' <<<"$ERR")
check "unknown help screen" 'null 0 1' "$OUT $RC $top"
run open_help
check "help without a screen opens the same top page" "$ERR" "$(run open_help '{"screen":"top"}'; echo "$ERR")"

# The update guard of a driver run from its build folder, which is never the
# install location: the refusal text for where it lies.
guard_text() {
    local exe folder contents bundle name parent
    exe=$(readlink -f "$DRIVER")
    folder=$(dirname "$exe")
    contents=$(dirname "$folder")
    if [ "$folder" = / ] || [ "$contents" = / ]; then
        echo "いま動いているアプリの置き場所が確かめられません。"
        return
    fi
    bundle=$(dirname "$contents")
    name=$(basename "$bundle")
    [ "$bundle" = / ] && name=""
    if [ "$name" != quorvane.app ]; then
        echo "この版は「$name」に置かれています。更新は /Applications/quorvane.app からだけ通します（今の場所：$bundle）"
        return
    fi
    parent=$(dirname "$bundle")
    echo "この版は /Applications の外（$parent）に置かれています。更新は /Applications/quorvane.app からだけ通します。"
}
GUARD=$(guard_text)

run update_check
check "update_check from the build folder" \
    "{\"available\":false,\"version\":\"1.73.28\",\"notes\":\"\",\"current\":\"1.73.28\",\"error\":\"$GUARD\"} 0" "$OUT $RC"
check "update_check sends no event" '' "$(grep '^emit: ' <<<"$ERR")"

run update_install
check "update_install from the build folder" "\"$GUARD\" 1" "$OUT $RC"
check "update_install sends no event" '' "$(grep '^emit: ' <<<"$ERR")"

# The owner's setup profile and stance outlast a sample tried in between.
run setup_set '{"headcount":2,"targetAtmark":25000000,"targetBy":"2029-03","katachi":"kojin"}'
OWN_SETUP=$OUT
run stance_set '{"talvo":"C"}'
OWN_TALVO=$(grep -o '"talvo":"[^"]*"' <<<"$OUT")
check "owner's setup saved" '"done":true,"headcount":2.0,"target_atmark":25000000,"target_by":"2029-03" 0' \
    "$(grep -o '"done":true,"headcount":2.0,"target_atmark":25000000,"target_by":"2029-03"' <<<"$OWN_SETUP") $RC"
# The owner's thresholds and products too.
run settings_set_thresholds '{"industryTemplate":"service","thresholdAmount":45000,"thresholdLapse":150,"thresholdStayLow":45,"thresholdStayHi":120,"fiscalMonth":3}'
check "owner's thresholds saved" '0' "$RC"
run settings_get_thresholds
OWN_THRESHOLDS=$OUT
run product_add_manual '{"name":"自前の講座","price":12000,"ppmQuadrant":"star","layer":"front"}'
check "owner's product saved" '0' "$RC"
run product_list_manual
OWN_PRODUCTS=$OUT
OWN_PRODUCT=$(grep -o '{[^{}]*"自前の講座"[^{}]*}' <<<"$OUT")
check "owner's product listed" '1' "$(grep -c . <<<"$OWN_PRODUCT")"
run sample_data_install
check "sample installed beside the owner's setup" '"ok":true} 0' "$(grep -o '"ok":true}$' <<<"$OUT") $RC"
run setup_get
check "setup_get with the sample in" "$OWN_SETUP 0" "$OUT $RC"
run stance_get
check "stance with the sample in" "$OWN_TALVO 0" "$(grep -o '"talvo":"[^"]*"' <<<"$OUT") $RC"
run settings_get_thresholds
check "thresholds with the sample in" "$OWN_THRESHOLDS 0" "$OUT $RC"
run product_list_manual
check "owner's product with the sample in" "$OWN_PRODUCT" "$(grep -oF "$OWN_PRODUCT" <<<"$OUT")"
check "the sample's products beside it" '1' "$([ "$(grep -o '"name"' <<<"$OUT" | wc -l)" -gt 1 ] && echo 1)"
run sample_data_remove
check "sample removed" '{"ok":true} 0' "$OUT $RC"
run settings_get_thresholds
check "thresholds after the sample's removal" "$OWN_THRESHOLDS 0" "$OUT $RC"
run product_list_manual
check "products after the sample's removal" "$OWN_PRODUCTS 0" "$OUT $RC"
run setup_get
check "setup_get after the sample's removal" "$OWN_SETUP 0" "$OUT $RC"
check "setup still done" '"done":true' "$(grep -o '"done":true' <<<"$OUT")"
run stance_get
check "stance after the sample's removal" "$OWN_TALVO 0" "$(grep -o '"talvo":"[^"]*"' <<<"$OUT") $RC"

run app_version 'not json'
check "arguments that are not JSON" '2' "$RC"

# One driver for many calls: a request per line in, an answer per line out, by id.
SERVED=$(printf '%s\n' \
    '{"id":1,"name":"auth_call_name_set","args":{"name":"served"}}' \
    '{"id":"two","name":"auth_call_name_get"}' \
    '{"id":3,"name":"APP_KIND","args":{}}' \
    'not json' \
    '{"id":4,"name":"auth_call_name_set","args":{"name":7}}' \
    | "$DRIVER" --serve 2>/dev/null)
RC=$?
check "serve: answers by id, in order for sync commands" \
    '{"id":1,"ok":true,"value":null}
{"id":"two","ok":true,"value":"served"}
{"id":3,"ok":false,"value":"Command APP_KIND not found"}
{"id":null,"ok":false,"value":"quorvane-invoke: a request is not {\"id\", \"name\", \"args\"}"}
{"id":4,"ok":false,"value":"invalid args `name` for command `auth_call_name_set`: invalid type: integer `7`, expected a string"} 0' \
    "$SERVED $RC"
run auth_call_name_get
check "serve: the calls went to the same home" '"served" 0' "$OUT $RC"

# A file of 16 MiB sent as bytes, to every command that takes one: each answers in its turn,
# the driver within 768 MiB of address space (read the slow way, one such request took over a
# gigabyte, and half a minute on a busy machine) and two minutes for the six.
python3 - "$HOME_DIR/big-requests" <<'PY'
import sys
body = b"97," * (16 * 1024 * 1024 - 1) + b"97"
names = ["sample_data_install_bytes", "csv_import_atmark_bytes", "csv_import_product_bytes",
         "csv_import_customer_bytes", "csv_import_customer_month_bytes", "csv_import_utage_uriage_bytes"]
with open(sys.argv[1], "wb") as out:
    for i, name in enumerate(names):
        out.write(b'{"id":%d,"name":"%s","args":{"filename":"big.csv","bytes":[' % (i, name.encode()))
        out.write(body)
        out.write(b'],"dryRun":true}}\n')
PY
BIG=$( (ulimit -v $((768 * 1024)); timeout 120 "$DRIVER" --serve <"$HOME_DIR/big-requests" 2>/dev/null; echo "exit $?") | cut -c1-60)
rm -f "$HOME_DIR/big-requests"
check "serve: a file of 16 MiB as bytes to every command that takes one, within bounds" \
    '{"id":0,"ok":false
{"id":1,"ok":
{"id":2,"ok":
{"id":3,"ok":
{"id":4,"ok":
{"id":5,"ok":
exit 0' \
    "$(LC_ALL=C sed -E 's/^(\{"id":[0-9]+,"ok":)(true|false).*/\1\2/; s/^(\{"id":[1-9],"ok":).*/\1/' <<<"$BIG")"
check "serve: the sample of 16 MiB is refused as no sample" 1 "$(LC_ALL=C grep -c '^{"id":0,"ok":false,"value":"サンプル' <<<"$BIG")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all driver checks passed"
