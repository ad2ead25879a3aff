# Sourced by tests/vm/guest once the stack is up: the tier's checks, in order. Each runs under
# its own deadline and leaves "name pass|fail|skip seconds" in results and its output in
# <name>.log. The host's PIVORA_VM_CHECKS, when set, names the checks to run.

tests=$build/tests
export QT_QPA_PLATFORM=offscreen PIVORA_LINK=bluez PIVORA_TEST_TIME_SCALE=4
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0
export LSAN_OPTIONS=suppressions=$source/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The time on each of the app's lines, so that a failure's lines from two processes line up.
export QT_MESSAGE_PATTERN='%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}'
camera_device=/org/bluez/$PIVORA_VM_REMOTE_ADAPTER/dev_${PIVORA_VM_CAMERA_ADDRESS//:/_}
export PIVORA_VM_CAMERA_DEVICE=$camera_device PIVORA_VM_ARTIFACTS=$out/artifacts

wanted() { [ -z "$checks" ] || [[ " $checks " == *" $1 "* ]]; }

# The threads of the test programs in process group $1, as gdb sees them, their sockets, and
# the kernel's RFCOMM sockets (the same list in the same order: state and channel, inode).
stacks() {
    local pid program
    echo "check: RFCOMM sockets (source destination state channel; then their inodes):"
    cat /sys/kernel/debug/bluetooth/rfcomm /proc/net/rfcomm 2> /dev/null
    for pid in $(pgrep -g "$1"); do
        program=$(cat "/proc/$pid/comm" 2> /dev/null)
        case "$program" in
        *_tests | camera_host)
            echo "check: the sockets of $program ($pid):"
            ls -l "/proc/$pid/fd" 2> /dev/null | grep -o '[0-9]* -> socket:.*'
            echo "check: the threads of $program ($pid) shortly before the deadline:"
            timeout 45 gdb -p "$pid" -batch -ex 'thread apply all bt 25' 2>&1 |
                grep -E '^(Thread|#)'
            ;;
        esac
    done
}

# attempt NAME SECONDS LOG COMMAND...: runs COMMAND under its deadline with its output in LOG;
# prints pass, fail or skip.
attempt() {
    local name=$1 seconds=$2 log=$3 runner watcher="" status
    shift 3
    # timeout signals its whole process group, so nothing a check started outlives it.
    timeout --kill-after=5 "$seconds" bash -c '"$@"' "$name" "$@" > "$log" 2>&1 &
    runner=$!
    # One that is still running shortly before its deadline shows where it waits.
    if [ "$seconds" -gt 150 ]; then
        (sleep $((seconds - 75)) && kill -0 $runner 2> /dev/null && stacks $runner >> "$log") \
            > /dev/null 2>&1 & # not this function's output, which is its result
        watcher=$!
    fi
    wait $runner
    status=$?
    [ -z "$watcher" ] || kill $watcher 2> /dev/null
    case $status in
    0) echo pass ;;
    77) echo skip ;;
    124 | 137) echo fail; echo "check: no end within ${seconds}s" >> "$log" ;;
    *) echo fail ;;
    esac
}

# check NAME SECONDS COMMAND...: runs COMMAND with its output in NAME.log. One that fails runs
# once more while the tier has the time, its output in NAME.rerun.log: a pass then is "rerun"
# in results, which the host reports as such, with the failed run's output.
check() {
    local name=$1 seconds=$2
    shift 2
    wanted "$name" || return 0
    local left=$((deadline - $(date +%s)))
    if [ "$left" -le 10 ]; then
        echo "$name fail 0" >> "$out/results"
        say "$name: not run, the tier's time is up"
        return 0
    fi
    [ "$seconds" -lt "$left" ] || seconds=$((left - 5))
    say "$name: running (at most ${seconds}s)"
    local start result took
    start=$(date +%s)
    result=$(attempt "$name" "$seconds" "$out/$name.log" "$@")
    took=$(($(date +%s) - start))
    left=$((deadline - $(date +%s)))
    if [ "$result" = fail ] && [ "$rerun" != 0 ] && [ "$left" -gt 10 ]; then
        [ "$seconds" -lt "$left" ] || seconds=$((left - 5))
        say "$name: fail in ${took}s; running it once more (at most ${seconds}s)"
        start=$(date +%s)
        [ "$(attempt "$name" "$seconds" "$out/$name.rerun.log" "$@")" = pass ] && result=rerun
        took="$took+$(($(date +%s) - start))"
    fi
    echo "$name $result $took" >> "$out/results"
    say "$name: $result in ${took}s"
}

# A gtest program, with every test it runs counting: one that skips fails the check.
gtest() {
    local log status
    log=$(mktemp)
    # Written as it comes (the test programs flush each line), so a check cut off at its
    # deadline still shows how far it got.
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    if grep -q '^\[  SKIPPED \]' "$log"; then
        echo "check: a test skipped"
        return 1
    fi
    return $status
}

# camera_mode ADAPTER CMD...: runs CMD while camera mode (the e2e camera host, on a small test
# camera: the link is what is tested) serves on ADAPTER.
camera_mode() {
    local adapter=$1 log=$out/camera-host.log status
    shift
    QT_LOGGING_RULES="pivora.*=true" PIVORA_BLUEZ_ADAPTER=$adapter PIVORA_CAMERA=test \
        PIVORA_TEST_CAMERA_FORMATS=320x240@15/1:YUY2 \
        PIVORA_PICTURES_DIR=/tmp/pictures \
        "$tests/e2e/camera_host" > "$log" 2>&1 &
    local host=$!
    mkdir -p /tmp/pictures
    if ! within 120 grep -q 'status: Ready to be connected' "$log"; then
        echo "camera mode did not start listening:"
        cat "$log"
        echo "its threads:"
        timeout 60 gdb -p $host -batch -ex 'thread apply all bt 25' 2>&1 | grep -E '^(Thread|#)'
        kill -9 $host
        return 1
    fi
    "$@"
    status=$?
    # Ended by a signal, camera mode leaves as a closed window does: discoverable mode off.
    kill $host
    wait $host
    if dbus-send --system --print-reply --dest=org.bluez "/org/bluez/$adapter" \
        org.freedesktop.DBus.Properties.Get string:org.bluez.Adapter1 string:Discoverable |
        grep -q 'boolean true'; then
        echo "camera mode ended by SIGTERM left $adapter discoverable"
        dbus-send --system --print-reply --dest=org.bluez "/org/bluez/$adapter" \
            org.freedesktop.DBus.Properties.Set string:org.bluez.Adapter1 string:Discoverable \
            variant:boolean:false > /dev/null
        status=1
    fi
    return $status
}

bluez_skips() {
    PIVORA_TEST_BLUEZ_DEVICE=$camera_device camera_mode "$PIVORA_VM_CAMERA_ADAPTER" \
        gtest "$tests/platform/link/platform_link_tests" --gtest_filter='BluezLink.*'
}
vm_tests() { gtest "$tests/vm/vm_tests" --gtest_filter="$1"; }
# The two-instance test as it is, the camera instance on the camera controller, its test camera
# at a size an emulated machine encodes in real time.
e2e() {
    PIVORA_BLUEZ_ADAPTER=$PIVORA_VM_REMOTE_ADAPTER PIVORA_E2E_CAMERA_ADAPTER=$PIVORA_VM_CAMERA_ADAPTER \
        PIVORA_TEST_CAMERA_FORMATS=640x360@15/1:YUY2 gtest "$tests/e2e/e2e_tests"
}
# The microphone is ALSA's in this process: its library's start-up allocations are suppressed
# by name, which needs whole stacks (the fast unwinder stops in it).
vivid_check() {
    LSAN_OPTIONS=$LSAN_OPTIONS:fast_unwind_on_malloc=0 vm_tests 'Vivid*'
}
camera_mode_check() {
    QT_LOGGING_RULES='pivora.*=true' vm_tests 'CameraModeOverBluez.*'
}

export -f say within gtest camera_mode bluez_skips vm_tests e2e camera_mode_check vivid_check
export out tests source camera_device

if [ -n "$commands" ]; then
    timeout 600 bash -c "$commands" > "$out/commands.log" 2>&1
fi

check bluez-skips 300 bluez_skips
check discovery 300 vm_tests 'RemoteDiscovery.*'
check vivid 400 vivid_check
check camera-mode 400 camera_mode_check
check wire 300 vm_tests 'Wire*:RfcommSocket.*'
# The link's and the pages' own lines in their output, for a failure that does not repeat.
check sessions 600 env QT_LOGGING_RULES='pivora.*=true;pivora.frames.debug=false' \
    bash -c "vm_tests '*Sessions.*'"
check e2e 400 env QT_LOGGING_RULES='pivora.*=true;pivora.frames.debug=false' bash -c e2e
