"""TivoroAdmin as a user's desktop runs it: the tray's menu opens the panel
window (in its own process, TivoroPannello) and the log window with their
real contents; opening again raises the same window; closing the panel ends
its process; quitting ends everything."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from process_tree import children, command_name  # noqa: E402
from virtual_display import start_xvfb  # noqa: E402

BUILD = os.environ["TIVORO_BUILD"]


def wait_for(condition, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


class WindowsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tivoro-windows-e2e-")
        self.procs = []
        self.bus_pid = None
        app = os.path.join(self.work, "Tivoro")
        os.makedirs(os.path.join(app, "resources", "python", "bin"))
        for program in ("TivoroAdmin", "TivoroPannello"):
            shutil.copy(os.path.join(BUILD, "bin", program), app)
        os.symlink(os.path.realpath(os.path.join(BUILD, "bin", "resources", "python", "bin", "python3")),
                   os.path.join(app, "resources", "python", "bin", "python3"))
        shutil.copytree(os.path.join(BUILD, "bin", "resources", "server"), os.path.join(app, "resources", "server"))
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        home, config = os.path.join(self.work, "home"), os.path.join(self.work, "config")
        os.makedirs(home)
        os.makedirs(os.path.join(config, "Tivoro"))
        os.makedirs(os.path.join(config, "lxqt"))
        self.support = os.path.join(self.work, "supporto")
        with open(os.path.join(config, "Tivoro", "TivoroAdmin.conf"), "w") as f:
            f.write("[General]\nsupporto=%s\nporta=%d\nprimoAvvioFatto=true\n" % (self.support, self.port))
        with open(os.path.join(config, "lxqt", "panel.conf"), "w") as f:
            f.write("[General]\npanels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\n\n"
                    "[statusnotifier]\ntype=statusnotifier\n")
        self.out = open(os.path.join(self.work, "out.txt"), "w")
        # A common laptop screen, smaller than the panel window's own size.
        xvfb, display = start_xvfb(screen="1366x768x24", stdout=self.out, stderr=self.out)
        self.procs.append(xvfb)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, DISPLAY=display)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the engine's sandbox cannot run as root
        self.env = env
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=env, capture_output=True, text=True, check=True).stdout.split()
        env["DBUS_SESSION_BUS_ADDRESS"], self.bus_pid = bus[0], int(bus[1])
        self.start(["openbox", "--sm-disable"])
        self.start(["lxqt-panel"])
        self.bus = dbus.bus.BusConnection(bus[0])
        # The tray host is up when its watcher is on the bus.
        self.assertTrue(wait_for(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30))
        # What a person sees in the terminal that started the program.
        self.terminal = open(os.path.join(self.work, "terminal.txt"), "w+")
        self.admin = self.start([os.path.join(app, "TivoroAdmin")], stderr=self.terminal)

    def tearDown(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.bus_pid:
            os.kill(self.bus_pid, 15)
        self.out.close()
        self.terminal.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, argv, stderr=None):
        p = subprocess.Popen(argv, env=self.env, stdout=self.out, stderr=stderr or self.out)
        self.procs.append(p)
        return p

    def descendants(self, pid):
        found = []
        for child in children(pid):
            found += [child] + self.descendants(child)
        return found

    def panels(self):
        return [p for p in self.descendants(self.admin.pid) if command_name(p) == "TivoroPannello"]

    def titles(self):
        listing = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True).stdout
        return [line.split(None, 3)[3] for line in listing.splitlines() if len(line.split(None, 3)) == 4]

    def active(self):
        return subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=self.env, capture_output=True,
                              text=True).stdout.strip()

    def menu(self):
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                            dbus_interface="org.freedesktop.DBus.Properties")
        if not items:
            return None
        service, _, path = str(items[0]).partition("/")
        item = self.bus.get_object(service, "/" + path if path else "/StatusNotifierItem")
        menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface="org.freedesktop.DBus.Properties")
        return self.bus.get_object(service, menu_path)

    def click(self, label):
        menu = self.menu()
        _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        for child in layout[2]:
            ident, props = int(child[0]), child[1]
            if str(props.get("label", "")).replace("&", "").replace("_", "") == label:
                menu.Event(ident, "clicked", dbus.Int32(0), dbus.UInt32(0), dbus_interface="com.canonical.dbusmenu")
                return
        self.fail("no menu item %r" % label)

    def test_both_windows_from_the_menu(self):
        self.assertTrue(wait_for(self.menu, 60), "the tray icon never appeared")
        self.assertTrue(wait_for(lambda: "Server avviato" in self.status(), 60), self.status())
        self.assertEqual(self.panels(), [])  # at rest, no panel and no web engine

        self.click("Apri Tivoro Admin")
        self.assertTrue(wait_for(lambda: "Tivoro Admin" in self.titles(), 60), self.titles())
        panels = self.panels()
        self.assertEqual(len(panels), 1)

        with open(os.path.join(self.support, "Tivoro.log"), "a") as log:
            log.write("ERROR prova /?k=CHIAVESEGRETA\n")
        self.click("Registro del server")
        self.assertTrue(wait_for(lambda: "Registro del server" in self.titles(), 30), self.titles())
        self.assertTrue(wait_for(lambda: self.active() == "Registro del server", 30), self.active())

        # Opening the panel again brings the same window to the front.
        self.click("Apri Tivoro Admin")
        self.assertTrue(wait_for(lambda: self.active() == "Tivoro Admin", 30), self.active())
        self.assertEqual(self.panels(), panels)
        self.assertEqual(self.titles().count("Tivoro Admin"), 1)

        # Closing the panel as a user would ends its process.
        subprocess.run(["wmctrl", "-c", "Tivoro Admin"], env=self.env, check=True)
        self.assertTrue(wait_for(lambda: not self.panels(), 30))
        self.assertNotIn("Tivoro Admin", self.titles())
        self.assertIn("Registro del server", self.titles())

        self.click("Esci (ferma il server)")
        self.assertEqual(self.admin.wait(60), 0)

    def test_panel_fits_the_screen_quietly(self):
        """On a 1366x768 screen with a panel at the top, the whole panel
        window, frame included, lies inside the free area; opening it puts
        none of the web engine's chatter in the terminal."""
        self.assertTrue(wait_for(self.menu, 60), "the tray icon never appeared")
        self.assertTrue(wait_for(lambda: "Server avviato" in self.status(), 60), self.status())
        self.click("Apri Tivoro Admin")
        self.assertTrue(wait_for(lambda: "Tivoro Admin" in self.titles(), 60), self.titles())
        free = self.work_area()
        # The window manager frames the window, then the window fits itself.
        self.assertTrue(wait_for(lambda: self.inside(self.frame("Tivoro Admin"), free), 30),
                        (self.frame("Tivoro Admin"), free))
        x, y, width, height = self.frame("Tivoro Admin")
        self.assertLessEqual(height, free[3])
        # It still uses the room there is: no smaller than it needs to be.
        self.assertGreaterEqual(height, free[3] - 60)
        folder = os.environ.get("TIVORO_SCREENSHOTS")
        if folder:
            # The shot waits until the page below the toolbar holds text.
            shot = os.path.join(folder, "pannello-1366x768.png")
            page = "%dx%d+%d+%d" % (width - 20, height - 120, x + 10, y + 100)

            def painted():
                subprocess.run(["import", "-window", "root", shot], env=self.env, check=True)
                mean = subprocess.run(["convert", shot, "-crop", page, "-colorspace", "gray", "-format",
                                       "%[fx:mean]", "info:"], capture_output=True, text=True).stdout
                return float(mean or 1) < 0.99
            wait_for(painted, 30)
        subprocess.run(["wmctrl", "-c", "Tivoro Admin"], env=self.env, check=True)
        self.assertTrue(wait_for(lambda: not self.panels(), 30))
        self.click("Esci (ferma il server)")
        self.assertEqual(self.admin.wait(60), 0)
        self.terminal.seek(0)
        said = self.terminal.read()
        for chatter in ("qt.webenginecontext", "Init Parameters", ":ERROR:", "js: "):
            self.assertNotIn(chatter, said)

    def work_area(self):
        """x, y, width, height of the screen's area free of panels."""
        out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], env=self.env, capture_output=True,
                             text=True).stdout
        return tuple(int(n) for n in out.split("=")[1].split(",")[:4])

    def frame(self, title):
        """x, y, width, height of the window with its frame."""
        ident = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=self.env, capture_output=True,
                               text=True).stdout.split()
        if not ident:
            return None
        info = subprocess.run(["xwininfo", "-id", ident[0]], env=self.env, capture_output=True, text=True).stdout
        extents = subprocess.run(["xprop", "-id", ident[0], "_NET_FRAME_EXTENTS"], env=self.env,
                                 capture_output=True, text=True).stdout
        if "=" not in extents:
            return None
        left, right, top, bottom = (int(n) for n in extents.split("=")[1].split(","))
        values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
        width, height = int(values["Width"]), int(values["Height"])
        return (x - left, y - top, width + left + right, height + top + bottom)

    @staticmethod
    def inside(frame, area):
        if frame is None:
            return False
        x, y, width, height = frame
        ax, ay, awidth, aheight = area
        return x >= ax and y >= ay and x + width <= ax + awidth and y + height <= ay + aheight

    def status(self):
        try:
            menu = self.menu()
            _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
            return str(layout[2][0][1].get("label", ""))
        except (dbus.DBusException, IndexError, TypeError):
            return ""


if __name__ == "__main__":
    unittest.main()
