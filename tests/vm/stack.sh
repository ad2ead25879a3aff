# Sourced by tests/vm/guest: the real stack, each step bounded. Ends the run through
# `infrastructure` with one line naming the step that failed. Leaves the adapters' names and
# addresses in PIVORA_VM_CAMERA_ADAPTER, PIVORA_VM_REMOTE_ADAPTER and their _ADDRESS twins.

# Waits up to $1 seconds for the command after it to succeed.
within() {
    local seconds=$1
    shift
    local deadline=$(($(date +%s) + seconds))
    until "$@" > /dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}
python=(env -u PYTHONPATH /usr/bin/python3 "$here/bluez.py")
stage_start=$(date +%s)
stage() {
    local now
    now=$(date +%s)
    say "$1 ($((now - stage_start))s since the last step)"
    stage_start=$now
}

modprobe -a hci_vhci rfcomm vivid snd-dummy ||
    infrastructure "the kernel modules hci_vhci, rfcomm, vivid and snd-dummy would not load"
# btvirt's controllers take their crypto from the kernel (AF_ALG: ecb(aes), cmac(aes)). Loaded on
# demand, those modules load while btvirt sets up its first controller, whose reset then waits
# for the answer that only comes once btvirt's loop runs; under emulation that can take past the
# reset's 2 s ("Opcode 0x0c03 failed: -110", seen on a machine's first btvirt only).
modprobe -a af_alg algif_skcipher algif_hash ecb cmac ||
    infrastructure "the crypto modules btvirt uses (af_alg, algif_*, ecb, cmac) would not load"
within 10 test -c /dev/video0 || infrastructure "vivid made no /dev/video0"
within 10 test -e /dev/snd/pcmC0D0c || infrastructure "snd-dummy made no capture device"

mkdir -p /run/dbus
dbus-daemon --system --fork > "$out/dbus.log" 2>&1 || infrastructure "the system bus did not start"
bluetoothd=/usr/libexec/bluetooth/bluetoothd
[ -x $bluetoothd ] || bluetoothd=/usr/sbin/bluetoothd
$bluetoothd -n > "$out/bluetoothd.log" 2>&1 &
within 20 dbus-send --system --print-reply --dest=org.bluez / \
    org.freedesktop.DBus.ObjectManager.GetManagedObjects ||
    infrastructure "bluetoothd did not come up on the system bus"
"${python[@]}" agent > "$out/agent.log" 2>&1 &
within 20 grep -q 'agent registered' "$out/agent.log" ||
    infrastructure "the pairing agent did not register: $(tail -n 1 "$out/agent.log")"
stage "system bus, bluetoothd and the agent up"

# Should btvirt's controllers still fail their set-up ("Opcode 0x0c03 failed: -110" from the
# kernel), or pairing fail or take the controllers down with it, a new btvirt starts over, up to
# four times.
btvirt --help > /dev/null 2>&1 # read from the shared root once, so its first answers are in time
controllers_up() {
    local seen=$1
    for _ in $(seq 100); do
        [ "$(dmesg | grep -c 'Opcode 0x0c03 failed')" -gt "$seen" ] && return 1
        [ "$(ls -d /sys/class/bluetooth/hci? 2> /dev/null | wc -l)" -ge 2 ] && break
        sleep 0.2
    done
    "${python[@]}" adapters 2 15
}
paired=""
for try in 1 2 3 4; do
    failures=$(dmesg | grep -c 'Opcode 0x0c03 failed')
    btvirt -l2 > "$out/btvirt-$try.log" 2>&1 &
    btvirt_pid=$!
    if controllers=$(controllers_up "$failures" 2>> "$out/btvirt-$try.log"); then
        # The second controller serves camera mode, so that nothing that takes "the first
        # adapter" passes by luck.
        read -r PIVORA_VM_REMOTE_ADAPTER PIVORA_VM_REMOTE_ADDRESS < <(sed -n 1p <<< "$controllers")
        read -r PIVORA_VM_CAMERA_ADAPTER PIVORA_VM_CAMERA_ADDRESS < <(sed -n 2p <<< "$controllers")
        stage "controllers $PIVORA_VM_REMOTE_ADAPTER and $PIVORA_VM_CAMERA_ADAPTER up"
        if "${python[@]}" pair "$PIVORA_VM_CAMERA_ADAPTER" "$PIVORA_VM_REMOTE_ADAPTER" 60 \
            > "$out/pair-$try.log" 2>&1; then
            paired=yes
            break
        fi
        say "pairing failed (try $try): $(tail -n 1 "$out/pair-$try.log")"
    else
        say "the emulated controllers did not come up (try $try):" \
            "$(dmesg | grep 'Bluetooth: hci' | tail -n 1)"
    fi
    dmesg > "$out/dmesg-$try.log"
    kill $btvirt_pid 2> /dev/null
    wait $btvirt_pid 2> /dev/null
    within 10 sh -c '! ls /sys/class/bluetooth/hci? > /dev/null 2>&1'
done
[ -n "$paired" ] ||
    infrastructure "the emulated controllers did not come up and pair after 4 tries"
export PIVORA_VM_CAMERA_ADAPTER PIVORA_VM_CAMERA_ADDRESS PIVORA_VM_REMOTE_ADAPTER \
    PIVORA_VM_REMOTE_ADDRESS
stage "$PIVORA_VM_REMOTE_ADAPTER paired with 'Camera PC' on $PIVORA_VM_CAMERA_ADAPTER"
