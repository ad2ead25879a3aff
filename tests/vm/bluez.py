#!/usr/bin/python3
"""BlueZ set-up for the virtual machine, over the system bus.

  bluez.py agent            registers a NoInputNoOutput agent as the default and keeps it
                            registered until killed (pairing fails with "No agent available"
                            without one)
  bluez.py adapters N SECS  waits until BlueZ has N adapters; prints "hciX address" for each
  bluez.py pair CAMERA REMOTE SECS
                            powers both adapters, names them "Camera PC" and "Remote PC", lets
                            REMOTE discover CAMERA by name, pairs and trusts both ways, then
                            ends discovery and CAMERA's discoverable mode (camera mode must
                            switch it on itself)

Every wait is bounded; a failure prints one line on stderr and exits non-zero.
"""
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
PROPS = "org.freedesktop.DBus.Properties"
AGENT_PATH = "/org/pivora/vm/agent"


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def objects(bus):
    manager = dbus.Interface(bus.get_object(BLUEZ, "/"), "org.freedesktop.DBus.ObjectManager")
    return manager.GetManagedObjects()


def adapters(bus):
    found = {}
    for path, interfaces in objects(bus).items():
        if ADAPTER in interfaces:
            found[str(path)] = str(interfaces[ADAPTER]["Address"])
    return dict(sorted(found.items()))


def until(what, seconds, check, step=0.2):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    fail(f"{what} within {seconds}s")


def props(bus, path):
    return dbus.Interface(bus.get_object(BLUEZ, path), PROPS)


class Agent(dbus.service.Object):
    """Says yes to everything: both ends are ours."""

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Release(self):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def AuthorizeService(self, device, uuid):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="s")
    def RequestPinCode(self, device):
        return "0000"

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="u")
    def RequestPasskey(self, device):
        return dbus.UInt32(0)

    @dbus.service.method("org.bluez.Agent1", in_signature="ouq", out_signature="")
    def DisplayPasskey(self, device, passkey, entered):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def DisplayPinCode(self, device, pincode):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="ou", out_signature="")
    def RequestConfirmation(self, device, passkey):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="")
    def RequestAuthorization(self, device):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Cancel(self):
        pass


def agent():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    Agent(bus, AGENT_PATH)
    manager = dbus.Interface(bus.get_object(BLUEZ, "/org/bluez"), "org.bluez.AgentManager1")
    manager.RegisterAgent(AGENT_PATH, "NoInputNoOutput")
    manager.RequestDefaultAgent(AGENT_PATH)
    print("agent registered", flush=True)
    GLib.MainLoop().run()


def wait_adapters(count, seconds):
    bus = dbus.SystemBus()

    def enough():
        try:
            found = adapters(bus)
        except dbus.DBusException:
            return None
        return found if len(found) >= count else None

    for path, address in until(f"fewer than {count} adapters", seconds, enough).items():
        print(path.rsplit("/", 1)[-1], address)


def pair(camera, remote, seconds):
    bus = dbus.SystemBus()
    deadline = time.monotonic() + seconds
    left = lambda: max(1.0, deadline - time.monotonic())
    camera_path, remote_path = f"/org/bluez/{camera}", f"/org/bluez/{remote}"
    found = adapters(bus)
    if camera_path not in found or remote_path not in found:
        fail(f"no adapters {camera} and {remote}: {sorted(found)}")
    camera_address = found[camera_path]
    for path, alias in ((camera_path, "Camera PC"), (remote_path, "Remote PC")):
        p = props(bus, path)
        p.Set(ADAPTER, "Powered", dbus.Boolean(True))
        p.Set(ADAPTER, "Alias", alias)
        p.Set(ADAPTER, "Pairable", dbus.Boolean(True))
        until(f"{path} powered", left(),
              lambda: bool(props(bus, path).Get(ADAPTER, "Powered")))
    camera_props = props(bus, camera_path)
    camera_props.Set(ADAPTER, "DiscoverableTimeout", dbus.UInt32(0))
    camera_props.Set(ADAPTER, "Discoverable", dbus.Boolean(True))

    remote_adapter = dbus.Interface(bus.get_object(BLUEZ, remote_path), ADAPTER)
    remote_adapter.SetDiscoveryFilter({"Transport": "bredr"})
    remote_adapter.StartDiscovery()
    device_path = f"{remote_path}/dev_{camera_address.replace(':', '_')}"

    def named():
        try:
            return str(props(bus, device_path).Get(DEVICE, "Name")) == "Camera PC"
        except dbus.DBusException:
            return False

    until(f"{remote} did not find 'Camera PC' ({camera_address})", left(), named, 0.5)
    remote_adapter.StopDiscovery()

    device = dbus.Interface(bus.get_object(BLUEZ, device_path), DEVICE)
    if not bool(props(bus, device_path).Get(DEVICE, "Paired")):
        try:
            device.Pair(timeout=left())
        except dbus.DBusException as error:
            if error.get_dbus_name() != "org.bluez.Error.AlreadyExists":
                fail(f"pairing {remote} with {camera} failed: {error.get_dbus_message()}")
    props(bus, device_path).Set(DEVICE, "Trusted", dbus.Boolean(True))
    remote_address = found[remote_path]
    back = f"{camera_path}/dev_{remote_address.replace(':', '_')}"
    until(f"{camera} does not know {remote} after pairing", left(),
          lambda: back in objects(bus))
    props(bus, back).Set(DEVICE, "Trusted", dbus.Boolean(True))
    # Pairing leaves a low-level link up for a while; camera mode starts from a quiet radio.
    try:
        device.Disconnect()
    except dbus.DBusException:
        pass
    camera_props.Set(ADAPTER, "Discoverable", dbus.Boolean(False))
    print(f"paired {remote} with {camera} ({camera_address})")


def main(argv):
    if len(argv) >= 1 and argv[0] == "agent":
        agent()
    elif len(argv) == 3 and argv[0] == "adapters":
        wait_adapters(int(argv[1]), float(argv[2]))
    elif len(argv) == 4 and argv[0] == "pair":
        pair(argv[1], argv[2], float(argv[3]))
    else:
        fail(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except dbus.DBusException as error:
        fail(f"BlueZ: {error.get_dbus_name()}: {error.get_dbus_message()}")
