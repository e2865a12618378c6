#!/usr/bin/python3
"""The panel window's memory, in a real desktop session under Xvfb (a private
session bus, lxqt-panel as the tray host, openbox as the window manager).

1. TivoroAdmin runs as a tray icon against the demo server, no window open:
   its idle resident memory (the process tree without the server) is the
   reference.
2. A second launch reopens it, which opens the panel window: TivoroPannello
   and the web engine's processes start and show the demo server's admin page.
   The tree's memory while the page shows is the peer: what a web engine in
   the tray's own process would add to it.
3. The window is closed as a user closes it (the window manager's close
   request) and the tree is sampled every 0.1 s until it is back within
   1.2x the idle figure. Goals: idle <= 60 MiB, back within 10 s.
4. For comparison, the panel program alone as a process that stays: linked
   with no view, page shown, and 10 s after its view was deleted.

    python3 bench/windows/panel_memory.py [build-folder]     (default: build)
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from process_tree import children, command_name  # noqa: E402
from virtual_display import start_xvfb  # noqa: E402

repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "build"))


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree(pid, skip):
    found = [pid]
    for child in children(pid):
        if child not in skip:
            found += tree(child, skip)
    return found


def tree_mib(pid, skip):
    return sum(rss_kib(p) for p in tree(pid, skip)) / 1024.0


def wait_for(condition, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return
        time.sleep(0.1)
    raise SystemExit("timed out waiting for " + what)


def main():
    work = tempfile.mkdtemp(prefix="tivoro-panel-memory-")
    procs = []
    bus_pid = None
    try:
        # A copy of the installation: TivoroAdmin stops every server of its own.
        app = os.path.join(work, "Tivoro")
        os.makedirs(os.path.join(app, "resources", "python", "bin"))
        shutil.copy(os.path.join(build, "bin", "TivoroAdmin"), app)
        shutil.copy(os.path.join(build, "bin", "TivoroPannello"), app)
        os.symlink(os.path.realpath(os.path.join(build, "bin", "resources", "python", "bin", "python3")),
                   os.path.join(app, "resources", "python", "bin", "python3"))
        shutil.copytree(os.path.join(build, "bin", "resources", "server"), os.path.join(app, "resources", "server"))
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        home = os.path.join(work, "home")
        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, "Tivoro"))
        os.makedirs(os.path.join(config, "lxqt"))
        os.makedirs(home)
        with open(os.path.join(config, "Tivoro", "TivoroAdmin.conf"), "w") as f:
            f.write("[General]\nsupporto=%s/supporto\nporta=%d\nprimoAvvioFatto=true\n" % (work, port))
        with open(os.path.join(config, "lxqt", "panel.conf"), "w") as f:
            f.write("[General]\npanels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\n\n"
                    "[statusnotifier]\ntype=statusnotifier\n")

        xvfb, display = start_xvfb(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the engine's sandbox cannot run as root
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=env, capture_output=True, text=True, check=True).stdout.split()
        env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        bus_pid = int(bus[1])
        out = open(os.path.join(work, "out.txt"), "w")
        procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=out, stderr=out))
        procs.append(subprocess.Popen(["lxqt-panel"], env=env, stdout=out, stderr=out))
        time.sleep(2)  # the tray host registers its watcher before TivoroAdmin looks for a tray

        admin = subprocess.Popen([os.path.join(app, "TivoroAdmin")], env=env, stdout=out, stderr=out)
        procs.append(admin)

        def server_pid():
            for child in children(admin.pid):
                if command_name(child).startswith("python"):
                    return child
            return None

        def answers():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                return True
            except OSError:
                return False

        wait_for(lambda: server_pid() and answers(), 60, "the demo server")
        skip = {server_pid()}
        time.sleep(10)  # settled: a few polls
        idle_samples = []
        for _ in range(50):
            idle_samples.append(tree_mib(admin.pid, skip))
            time.sleep(0.1)
        idle = sorted(idle_samples)[len(idle_samples) // 2]
        if any(command_name(p) == "TivoroPannello" for p in tree(admin.pid, skip)):
            raise SystemExit("a panel window was open at rest (no tray found?)")

        # A second launch reopens the first, which opens the panel window.
        subprocess.run([os.path.join(app, "TivoroAdmin")], env=env, stdout=out, stderr=out, timeout=30)

        def panel_pid():
            for p in tree(admin.pid, skip):
                if command_name(p) == "TivoroPannello":
                    return p
            return None

        wait_for(lambda: panel_pid() is not None, 30, "the panel window's process")

        def renderer_up():
            return any(command_name(p).startswith("QtWebEngine") for p in tree(admin.pid, skip))

        wait_for(renderer_up, 60, "the web engine")
        wait_for(lambda: subprocess.run(["wmctrl", "-l"], env=env, capture_output=True, text=True).stdout.count(
            "Tivoro Admin") > 0, 30, "the panel window on screen")
        # The page shows: sample until the tree stops growing for 2 s.
        open_peak, steady_since = 0.0, time.time()
        while time.time() - steady_since < 2.0:
            now = tree_mib(admin.pid, skip)
            if now > open_peak * 1.01:
                open_peak, steady_since = now, time.time()
            time.sleep(0.1)
        processes_open = len(tree(admin.pid, skip))

        closed_at = time.time()
        subprocess.run(["wmctrl", "-c", "Tivoro Admin"], env=env, check=True)
        back_after = None
        while time.time() - closed_at < 30:
            if tree_mib(admin.pid, skip) <= 1.2 * idle:
                back_after = time.time() - closed_at
                break
            time.sleep(0.1)
        time.sleep(1)
        after = tree_mib(admin.pid, skip)

        print("TivoroAdmin tray, idle, no window (median of 50 samples): %.1f MiB RSS  (goal <= 60)" % idle)
        print("panel window open on the demo page (peer, %d processes): %.1f MiB RSS  (%.1fx idle)"
              % (processes_open, open_peak, open_peak / idle))
        if back_after is None:
            print("after closing: not back within 1.2x idle in 30 s (%.1f MiB)" % after)
        else:
            print("after closing: back within 1.2x idle after %.1f s (goal <= 10 s); 1 s later %.1f MiB (%.2fx idle)"
                  % (back_after, after, after / idle))

        # For comparison, the web engine inside a process that stays: the
        # panel program run alone keeps its window while its view is made,
        # shown and taken down again (phase running, then stopped), which
        # is what a panel inside the tray's own process would do.
        solo = subprocess.Popen([os.path.join(app, "TivoroPannello"), "--porta", str(port), "--fase", "stopped"],
                                env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=out, text=True)
        procs.append(solo)
        assert solo.stdout.readline().strip() == "shown"
        time.sleep(3)
        linked = tree_mib(solo.pid, set())
        solo.stdin.write("phase running\n")
        solo.stdin.flush()
        assert solo.stdout.readline().strip() == "loaded ok"
        time.sleep(3)
        shown = tree_mib(solo.pid, set())
        solo.stdin.write("phase stopped\n")
        solo.stdin.flush()
        time.sleep(10)
        kept = tree_mib(solo.pid, set())
        print("web engine in a process that stays: linked, no view %.1f MiB; page shown %.1f MiB; "
              "10 s after the view was deleted %.1f MiB (%.1fx the tray's idle)" % (linked, shown, kept, kept / idle))
        solo.stdin.close()
        solo.wait(20)

        admin.terminate()
        admin.wait(20)
    finally:
        if bus_pid:
            os.kill(bus_pid, 15)
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


main()
