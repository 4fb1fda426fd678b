#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run_wine_download.sh ZIP: the Windows download as a user gets it. Unpacked into an empty host
# folder it holds every file in its place and encoding; the demo operator started from it by
# its .cmd under Wine serves the form, the picture and the outbox to a client on Linux, in
# UTF-8 and in windows-1251; the operator tools read the example file under the ANSI code
# page 1251 of a Russian Windows.
set -u
zip=$1
source "$(dirname "$0")/wine_common.sh"
for tool in unzip curl python3; do
    if ! command -v $tool >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
if [ ! -f "$zip" ]; then
    echo "FAIL: $zip was not built"
    exit 1
fi
work=$(mktemp -d /tmp/windownload.XXXXXX)
wine_prefix_in "$work"
# A Russian Windows: ANSI code page 1251. Wine takes it from the locale's name alone; the
# locale need not be installed (env keeps bash from trying to load it).
russian=(env LC_ALL=ru_RU.UTF-8)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

host=$work/host
mkdir -p "$host"
unzip -q "$zip" -d "$host" || { echo "FAIL: $zip does not unpack"; exit 1; }

# Every file in its place, and nothing beside them.
expected="LICENSE.txt README-Windows.txt demo-operator.exe operators-guide.txt \
parvel-operators.exe plugins/Wrenfall.dll plugins/parvel.dll plugins/parvel.ini \
start-demo-operator.cmd"
found=$(cd "$host" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
if [ "$found" != "$(echo $expected) " ]; then
    fail "the download holds: $found; expected: $expected"
else
    echo "ok: the download holds $expected"
fi

# The operator file: UTF-16LE with its mark, CR LF, the demo's Cyrillic intact; texts CR LF.
python3 - "$host" <<'EOF' || status=1
import sys, pathlib
host = pathlib.Path(sys.argv[1])
ok = True
ini = (host / "plugins/parvel.ini").read_bytes()
if not ini.startswith(b"\xff\xfe"):
    print("FAIL: plugins/parvel.ini does not start with the UTF-16LE mark"); ok = False
else:
    text = ini[2:].decode("utf-16-le")
    if "\n" in text.replace("\r\n", ""):
        print("FAIL: plugins/parvel.ini has a line not ended by CR LF"); ok = False
    for want in ("[Demo]", "url=http://127.0.0.1:47110/form", "successStr=Сообщение принято"):
        if want not in text:
            print("FAIL: plugins/parvel.ini lacks " + want); ok = False
for name in ("README-Windows.txt", "LICENSE.txt", "operators-guide.txt", "start-demo-operator.cmd"):
    data = (host / name).read_bytes()
    if b"\n" in data.replace(b"\r\n", b"") or not data:
        print("FAIL: %s is empty or has a line not ended by CR LF" % name); ok = False
licence = (host / "LICENSE.txt").read_text()
if "GNU GENERAL PUBLIC LICENSE" not in licence or "Version 2" not in licence:
    print("FAIL: LICENSE.txt is not the GPL version 2"); ok = False
guide = (host / "operators-guide.txt").read_text()
if "buttonName" not in guide or "UTF-16" not in guide:
    print("FAIL: operators-guide.txt is not the operators guide"); ok = False
if ok:
    print("ok: parvel.ini is UTF-16LE with its mark; the texts have CR LF line ends")
sys.exit(0 if ok else 1)
EOF

# The demo operator, as a user starts it: the .cmd (port 0 here, a free one, since other runs
# share this machine; the .cmd says which port it starts on).
"${russian[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
port_file=$work/port
DEMO_OPERATOR_PORT=0 timeout 120 "${russian[@]}" wine cmd /c "$(winepath -w "$host/start-demo-operator.cmd")" \
    --port-file "$(winepath -w "$port_file")" >"$work/demo.log" 2>&1 &
server=$!
for _ in $(seq 300); do
    [ -s "$port_file" ] && break
    sleep 0.1
done
if [ ! -s "$port_file" ]; then
    fail "demo-operator.exe did not start:"
    cat "$work/demo.log"
    exit 1
fi
port=$(tr -d '\r\n' <"$port_file")
sleep 0.2
if grep -q "Starting the demo operator on port 0" "$work/demo.log" &&
    grep -q "listening on http://127.0.0.1:$port/" "$work/demo.log"; then
    echo "ok: start-demo-operator.cmd says which port it starts, and the demo operator which it listens on"
else
    fail "the demo operator's window says:"
    cat "$work/demo.log"
fi

python3 - "$port" <<'EOF' || status=1
import sys, urllib.request, urllib.parse, http.cookiejar, json, zlib, struct
base = "http://127.0.0.1:%s" % sys.argv[1]
jar = http.cookiejar.CookieJar()
web = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
def get(path):
    with web.open(base + path, timeout=20) as r:
        return r.status, r.headers, r.read()
def png_ok(data):
    # Chunks with their CRCs, the image data inflated to the size the header gives.
    if data[:8] != b"\x89PNG\r\n\x1a\n": return False
    at, idat, size = 8, b"", None
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0] != zlib.crc32(kind + body): return False
        if kind == b"IHDR": size = struct.unpack(">II", body[:8])
        if kind == b"IDAT": idat += body
        at += 12 + n
    return size is not None and len(zlib.decompress(idat)) == size[1] * (size[0] * 3 + 1)
ok = True
for charset, button, success in (("utf-8", "Send SMS", "Your message has been accepted"),
                                 ("windows-1251", "Отправить", "Сообщение принято")):
    query = "" if charset == "utf-8" else "?charset=windows-1251"
    status, headers, page = get("/form" + query)
    text = page.decode(charset)
    if status != 200 or button not in text or 'name="piccode"' not in text:
        print("FAIL: the form (%s) is not served: %d %r" % (charset, status, text[:200])); ok = False; continue
    status, headers, picture = get("/picture")
    if status != 200 or headers.get("Content-Type") != "image/png" or not png_ok(picture):
        print("FAIL: the picture is not a whole PNG"); ok = False; continue
    code = get("/api/session-code")[2].decode().strip()
    message = "Проверка из Wine" if charset == "windows-1251" else "sent from Wine"
    fields = {"prefix": "916", "phone": "1234567", "message": message, "piccode": code, "send": button}
    body = urllib.parse.urlencode(fields, encoding=charset).encode()
    with web.open(urllib.request.Request(base + "/send" + query, data=body), timeout=20) as r:
        answer = r.read().decode(charset)
    if success not in answer:
        print("FAIL: the answer (%s) lacks %r: %r" % (charset, success, answer[:300])); ok = False; continue
    outbox = json.loads(get("/api/outbox")[2])
    if not outbox or outbox[-1].get("message") != message:
        print("FAIL: the outbox lacks %r: %r" % (message, outbox[-1:])); ok = False; continue
    print("ok: form, picture and outbox in %s" % charset)
page = get("/outbox")[2].decode()
if "Проверка из Wine" not in page:
    print("FAIL: the outbox page lacks the message"); ok = False
# The wire's own refusals, as on Linux: a body over 64 KiB, a request head with a bad target.
import socket
def raw(request):
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20) as s:
        s.sendall(request)
        return s.recv(200).split(b"\r\n")[0].decode()
for request, want in ((b"POST /send HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n", "413"),
                      (b"GET nothing HTTP/1.1\r\nHost: x\r\n\r\n", "400")):
    status = raw(request)
    if want not in status:
        print("FAIL: %r was answered %r, not %s" % (request[:30], status, want)); ok = False
if ok:
    print("ok: a body too large and a bad target are refused (413, 400)")
sys.exit(0 if ok else 1)
EOF

# A second demo operator on the same port says so and ends.
second=$("${russian[@]}" timeout 60 wine "$host/demo-operator.exe" --port "$port" 2>&1 | tr -d '\r')
if [[ "$second" == *"port $port on 127.0.0.1 is already in use"* ]]; then
    echo "ok: a second demo operator on port $port says the port is in use"
else
    fail "a second demo operator on port $port said: $second"
fi

# The operator tools as a user runs them in the host's folder: the example file beside them,
# then files of the user's own. Output is compared without Wine's CR.
tool() {
    (
        cd "$host" || exit 99
        "${russian[@]}" wine parvel-operators.exe "$@" 2>&1 | tr -d '\r'
        exit "${PIPESTATUS[0]}"
    )
}
expect() {
    local want_status=$1 want_text=$2
    shift 2
    local out code
    out=$(tool "$@")
    code=$?
    if [ "$code" -ne "$want_status" ] || ! grep -qF -- "$want_text" <<<"$out"; then
        fail "parvel-operators.exe $* gave status $code (expected $want_status) and:"
        echo "$out" | head -20
        echo "(expected a line with: $want_text)"
    else
        echo "ok: parvel-operators.exe $* gives status $want_status and \"$want_text\""
    fi
}
# The help speaks of this program, its file and its guide, and each verb has its own.
expect 0 "'parvel-operators VERB --help' tells more" --help
expect 0 "operators-guide.txt explains every key" --help
expect 0 "usage: parvel-operators check [N...] [--offline]" check --help
if tool --help | grep -qE "plughost|docs/operators"; then
    fail "parvel-operators.exe --help names the Linux host or its tree"
fi
expect 0 '\plugins\parvel.ini (UTF-16LE)' list
expect 0 '"Demo operator (windows-1251)"' list
expect 0 'buttonText         = "Отправить"' show 10
# Status 0 is every operator passing, whatever the count of the demo's sections.
expect 0 " operators pass (offline: the forms were not opened)." check --offline
# A broken section fails, with the plug-in's reason.
printf '[Broken]\r\nname=Broken\r\nurl=http://127.0.0.1:47110/form\r\nbuttonName=send\r\n' \
    >"$host/broken.ini"
expect 1 "FAIL  buttonType: 0 (not set)" --file broken.ini check --offline
expect 2 "no operator 3" --file broken.ini show 3
# UTF-8 without its mark: Windows reads it in the ANSI code page (its letters garbled, as the
# plug-in would show them), and the check says so.
printf '[Ru]\r\nname=\xd0\x9e\xd0\xbf\r\nurl=http://127.0.0.1:47110/form\r\nbuttonType=1\r\nbuttonName=send\r\n' \
    >"$host/utf8.ini"
expect 0 "utf8.ini (ANSI code page 1251)" --file utf8.ini list
expect 1 "Windows reads this file in its ANSI code page" --file utf8.ini check --offline
expect 0 "\"РћРї\"" --file utf8.ini list
# A surrogate written as UTF-8 is no UTF-8 to Windows, as to the reader on Linux: no such warning.
printf '[Ru]\r\nname=\xed\xa0\x80\r\nurl=http://127.0.0.1:47110/form\r\nbuttonType=1\r\nbuttonName=send\r\n' \
    >"$host/surrogate.ini"
if tool --file surrogate.ini check --offline | grep -qF "Windows reads this file in its ANSI"; then
    fail "parvel-operators.exe check --offline takes a surrogate written as UTF-8 for UTF-8"
else
    echo "ok: parvel-operators.exe check --offline takes no surrogate for UTF-8"
fi
exit $status
