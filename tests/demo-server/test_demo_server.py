"""The demo server as the admin app meets it: a real process on a free port,
with its data in a temporary folder.

TIVORO_DEMO_SERVER names the server.py to run, TIVORO_DEMO_PYTHON the
interpreter (default: the one running these tests)."""

import contextlib
import html
import http.client
import json
import os
import re
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

SERVER = os.environ.get("TIVORO_DEMO_SERVER") or os.path.join(
    os.path.dirname(__file__), "..", "..", "demo-server", "server", "server.py")
SERVER = os.path.abspath(SERVER)
PYTHON = os.environ.get("TIVORO_DEMO_PYTHON") or sys.executable
STATE_FILE = "stato-demo.json"
# The log viewer's mask for keys in links.
MASKED_PARAMETER = re.compile(r'([?&#](?:k|t|chiave)=)[^&\s"]+')


def freePort():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ServerProcess:
    def __init__(self, dataFolder, port, environment=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("TIVORO_")}
        env.update({"TIVORO_DATI": dataFolder, "TIVORO_PORTA": str(port)})
        env.update(environment or {})
        self.port = port
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen([PYTHON, "-s", SERVER], cwd=os.path.dirname(SERVER), env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw)
                self.changed.notify_all()

    def waitForLine(self, pattern, timeout=10):
        """The first output line matching pattern, or None when none comes."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for raw in self.lines:
                    line = raw.decode("utf-8")
                    if expression.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    return None
                self.changed.wait(min(left, 0.1))

    def waitUntilListening(self):
        if self.waitForLine(r" in ascolto su http://127\.0\.0\.1:%d " % self.port) is None:
            raise AssertionError("server not listening; output:\n" + self.output())

    def output(self):
        with self.changed:
            return b"".join(self.lines).decode("utf-8", "replace")

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, answer.read(), answer
        finally:
            connection.close()

    def getJson(self, path):
        status, body, answer = self.request("GET", path)
        assert status == 200, (path, status, body)
        assert answer.getheader("Content-Type").startswith("application/json"), answer.getheader("Content-Type")
        return json.loads(body)

    def post(self, path, fields, headers=None):
        allHeaders = {"Content-Type": "application/x-www-form-urlencoded"}
        allHeaders.update(headers or {})
        body = fields if isinstance(fields, bytes) else urllib.parse.urlencode(fields).encode("utf-8")
        status, body, _ = self.request("POST", path, body, allHeaders)
        return status, body.decode("utf-8")

    def waiting(self):
        return self.getJson("/pannello/api/stato")["richieste_attesa"]

    def stop(self, number=signal.SIGTERM):
        """Sends the signal; returns the exit status and the seconds it took."""
        started = time.monotonic()
        self.process.send_signal(number)
        status = self.process.wait(timeout=15)
        self.reader.join(timeout=5)
        return status, time.monotonic() - started

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=5)
        self.process.stdout.close()


class DemoServerTest(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.temporary.name, "supporto", "dati")
        self.port = freePort()
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.kill()
        self.temporary.cleanup()

    def start(self, environment=None, wait=True):
        server = ServerProcess(self.data, self.port, environment)
        self.servers.append(server)
        if wait:
            server.waitUntilListening()
        return server

    def restart(self, server):
        status, _ = server.stop()
        self.assertEqual(status, 0, server.output())
        return self.start()

    def pendingRows(self, server):
        """(name as shown, request id) of each waiting request on /admin."""
        status, body, _ = server.request("GET", "/admin")
        self.assertEqual(status, 200)
        page = body.decode("utf-8")
        return [(name, int(number)) for name, number in re.findall(
            r"<tr><td>(.*?)</td>.*?name='id' value='(\d+)'.*?>Accetta<.*?>Rifiuta<", page)]

    def test_panel_api_answers_on_the_given_port(self):
        server = self.start()
        with open(os.path.join(os.path.dirname(SERVER), "versione.txt"), encoding="utf-8") as f:
            version = f.read().strip()
        status = server.getJson("/pannello/api/stato")
        self.assertEqual(set(status), {"macchina", "edizione", "lavori", "richieste_attesa"})
        self.assertIsInstance(status["macchina"], str)
        self.assertTrue(status["macchina"])
        self.assertIn(version, status["edizione"])
        self.assertEqual(status["lavori"], [])
        self.assertIs(type(status["richieste_attesa"]), int)
        self.assertEqual(status["richieste_attesa"], 0)
        self.assertEqual(server.getJson("/pannello/api/collegati"), {"collegati": 0})

        # Simulated jobs show in "lavori" with their kind.
        for kind in ("precarico", "separazione"):
            self.assertEqual(server.post("/admin/lavori", {"tipo": kind})[0], 303)
        self.assertEqual(sorted(j["precarico"] for j in server.getJson("/pannello/api/stato")["lavori"]),
                         [False, True])

        for path in ("/pannello/api/altro", "/pannello/api/stato/", "/admin/x", "/server.py", "/" + STATE_FILE):
            with self.subTest(path=path):
                self.assertEqual(server.request("GET", path)[0], 404)
        self.assertEqual(server.request("GET", "/pannello/api/collegati", headers={"Host": "altro:1"})[0], 403)
        self.assertIsNotNone(server.waitForLine(
            r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GET /server\.py 404\n$"), server.output())
        self.assertIsNotNone(server.waitForLine(r" GET /pannello/api/collegati 403\n$"), server.output())
        # The admin app polls every few seconds: its answered polls are not
        # logged, anything else is.
        output = server.output()
        self.assertNotIn("GET /pannello/api/stato 200", output)
        self.assertNotIn("GET /pannello/api/collegati 200", output)
        self.assertIn(" POST /admin/lavori 303\n", output)
        self.assertIn(" GET /pannello/api/altro 404\n", output)

    def test_join_requests_survive_restarts_and_are_answered_on_the_admin_page(self):
        server = self.start()
        status, page = server.post("/richiesta", {"nome": "Anna <b>&amp;"})
        self.assertEqual(status, 200)
        self.assertIn("Anna &lt;b&gt;&amp;amp;", page)
        self.assertEqual(server.post("/richiesta", {"nome": "  Bruno   Bi "})[0], 200)
        self.assertEqual(server.post("/richiesta", {"nome": "bruno bi"})[0], 200)  # already waiting
        self.assertEqual(server.waiting(), 2)

        # The data folder and the state file are private to the user.
        self.assertEqual(stat.S_IMODE(os.stat(self.data).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.data)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.data, STATE_FILE)).st_mode), 0o600)
        self.assertEqual(os.listdir(self.data), [STATE_FILE])

        server = self.restart(server)
        self.assertEqual(server.waiting(), 2)
        rows = self.pendingRows(server)
        self.assertEqual([name for name, _ in rows], [html.escape("Anna <b>&amp;"), "Bruno Bi"])
        _, page, _ = server.request("GET", "/admin")
        self.assertNotIn("<b>", page.decode("utf-8"))

        annaId, brunoId = rows[0][1], rows[1][1]
        status, page = server.post("/admin/richieste", {"id": annaId, "azione": "accetta"})
        self.assertEqual(status, 200)
        self.assertEqual(server.waiting(), 1)
        key = re.search(r"/\?k=([A-Za-z0-9_-]+)", page).group(1)
        # The key reaches the log only as a link parameter that the log viewer masks.
        line = server.waitForLine(r"accettata.*«Anna <b>&amp;»")
        self.assertIsNotNone(line, server.output())
        self.assertEqual(MASKED_PARAMETER.search(line).group(0), "?k=" + key)
        self.assertNotIn(key, MASKED_PARAMETER.sub(r"\1•••", server.output()))
        with open(os.path.join(self.data, STATE_FILE), encoding="utf-8") as f:
            self.assertNotIn(key, f.read())

        self.assertEqual(server.post("/admin/richieste", {"id": brunoId, "azione": "rifiuta"})[0], 303)
        self.assertEqual(server.waiting(), 0)
        self.assertEqual(server.post("/admin/richieste", {"id": brunoId, "azione": "accetta"})[0], 404)

        # The key opens the user's page and counts the user as connected, after a restart too.
        server = self.restart(server)
        self.assertEqual(server.waiting(), 0)
        self.assertEqual(server.request("GET", "/?k=" + key + "x")[0], 403)
        self.assertEqual(server.getJson("/pannello/api/collegati"), {"collegati": 0})
        status, page, _ = server.request("GET", "/?k=" + key)
        self.assertEqual(status, 200)
        self.assertIn("Anna &lt;b&gt;&amp;amp;", page.decode("utf-8"))
        self.assertEqual(server.getJson("/pannello/api/collegati"), {"collegati": 1})

    def test_pages_keep_their_address_to_the_server(self):
        """An address may hold a key, so it never goes to another site; the
        server's own pages keep their origin, which a form post must carry
        (a browser sends "Origin: null" under no-referrer)."""
        server = self.start()
        for path in ("/admin", "/richiesta", "/pannello/api/stato", "/nessuna"):
            with self.subTest(path=path):
                _, _, answer = server.request("GET", path)
                self.assertEqual(answer.getheader("Referrer-Policy"), "same-origin")
        origin = {"Origin": "http://127.0.0.1:%d" % self.port}
        self.assertEqual(server.post("/richiesta", {"nome": "Anna"}, origin)[0], 200)
        self.assertEqual(server.post("/richiesta", {"nome": "Bea"}, {"Origin": "null"})[0], 403)
        self.assertEqual(server.waiting(), 1)

    def test_settings_file_reaches_a_server_started_without_the_variables(self):
        """The admin app starts the server with an environment of its own:
        the demo's settings come from its file in the data folder."""
        os.makedirs(self.data)
        settings = os.path.join(self.data, "impostazioni-demo.ini")
        with open(settings, "w", encoding="utf-8") as f:
            f.write("[demo]\nritardo_avvio = 0.5\ndurata_lavoro = 7\n")
        server = self.start()
        self.assertIsNotNone(server.waitForLine(r" attendo 0\.5 s prima di ascoltare \(ritardo_avvio\)\n$"),
                             server.output())
        _, page, _ = server.request("GET", "/admin")
        self.assertIn("ciascuno dura 7 secondi", page.decode("utf-8"))
        server.stop()

        # A variable, when set, wins over the file.
        server = self.start({"TIVORO_DEMO_DURATA_LAVORO": "9", "TIVORO_DEMO_RITARDO_AVVIO": "0"})
        _, page, _ = server.request("GET", "/admin")
        self.assertIn("ciascuno dura 9 secondi", page.decode("utf-8"))
        self.assertNotIn("attendo", server.output())
        server.stop()

        cases = (("not a number", "[demo]\ndurata_lavoro = tanto\n", r" errore: durata_lavoro = tanto in "),
                 ("out of range", "[demo]\nritardo_avvio = -1\n", r" errore: ritardo_avvio = -1 in "),
                 ("not a settings file", "durata_lavoro = 7\n", r" errore: impostazioni .* non leggibili"),
                 ("not UTF-8", b"[demo]\ndurata_lavoro = \xff\n", r" errore: impostazioni .* non leggibili"))
        for label, content, expected in cases:
            with self.subTest(label):
                with open(settings, "wb") as f:
                    f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
                server = self.start(wait=False)
                self.assertEqual(server.process.wait(timeout=10), 2, server.output())
                self.assertIsNotNone(server.waitForLine(expected), server.output())
                # Nothing is lost: the file stays as it was.
                with open(settings, "rb") as f:
                    self.assertEqual(f.read(), content if isinstance(content, bytes) else content.encode("utf-8"))

        with open(settings, "w", encoding="utf-8") as f:
            f.write("[demo]\ndurata = 7\n")
        server = self.start()
        self.assertIsNotNone(server.waitForLine(r" WARNING: impostazione sconosciuta in .*: durata\n$"),
                             server.output())

    def test_a_client_that_goes_away_is_not_an_error(self):
        """Clients that reset the connection before or while the answer is
        written: noted plainly, no error, no failed save."""
        server = self.start()
        for pause in (0, 0.02):
            for _ in range(15):
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as client:
                    client.sendall(b"GET /admin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port)
                    time.sleep(pause)
                    # Closing with a reset rather than a polite end.
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.assertEqual(server.waiting(), 0)  # still answers
        self.assertIsNotNone(server.waitForLine(r" connessione chiusa dal client prima della risposta"),
                             server.output())
        output = server.output()
        self.assertNotIn("errore", output)
        self.assertNotIn("WARNING", output)
        self.assertNotIn(" 500\n", output)

    def test_a_burst_of_connections_is_all_answered(self):
        """A few hundred status polls at once, as several apps or a page
        reloading quickly may send: every one is taken into the listen
        queue while the server is frozen and cannot accept, and once it
        runs again every one is answered within the poll's own limit."""
        burst = 300
        server = self.start()
        sockets = []
        try:
            server.process.send_signal(signal.SIGSTOP)
            for _ in range(burst):
                client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                client.setblocking(False)
                client.connect_ex(("127.0.0.1", self.port))
                sockets.append(client)
            # The kernel completes a connection only while the listen queue
            # has room for it; the others wait in vain until the server runs.
            established = set()
            deadline = time.monotonic() + 10
            while len(established) < burst and time.monotonic() < deadline:
                _, writable, _ = select.select([], [s for s in sockets if s not in established], [], 0.2)
                for client in writable:
                    if client.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                        established.add(client)
            self.assertEqual(len(established), burst)
            for client in sockets:
                client.setblocking(True)
                client.sendall(b"GET /pannello/api/stato HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                               b"Connection: close\r\n\r\n" % self.port)
        finally:
            server.process.send_signal(signal.SIGCONT)
        answered = 0
        for client in sockets:
            with client:
                # The status poll's time-out.
                client.settimeout(8)
                answer = b""
                while chunk := client.recv(65536):
                    answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.0 200 ") or answer.startswith(b"HTTP/1.1 200 "), answer[:80])
                answered += 1
        self.assertEqual(answered, burst)

    def test_signals_end_it_with_status_zero(self):
        cases = (("SIGTERM while a client holds a half-sent request", signal.SIGTERM, {}),
                 ("SIGINT", signal.SIGINT, {}),
                 ("SIGTERM while still starting", signal.SIGTERM, {"TIVORO_DEMO_RITARDO_AVVIO": "60"}))
        for label, number, environment in cases:
            with self.subTest(label), contextlib.ExitStack() as held:
                server = self.start(environment, wait=not environment)
                self.assertIsNotNone(server.waitForLine(r" dati in "), server.output())
                if not environment:
                    client = held.enter_context(socket.create_connection(("127.0.0.1", self.port), timeout=5))
                    client.sendall(b"POST /richiesta HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nno")
                    time.sleep(0.2)  # lets the server start reading it
                status, seconds = server.stop(number)
                self.assertEqual(status, 0, server.output())
                # What the server promises: it ends within 8 s of SIGTERM.
                self.assertLess(seconds, 8)
                self.assertIsNotNone(server.waitForLine(r" arresto richiesto \(%s\)\n$" % number.name))

    def test_bad_input_is_refused_and_changes_nothing(self):
        server = self.start()
        longName = "x" * 61
        cases = (
            ("oversized body", {"nome": "A" * 5000}, {}, 413),
            ("empty name", {"nome": ""}, {}, 400),
            ("blank name", {"nome": "   "}, {}, 400),
            ("missing name", {"altro": "Anna"}, {}, 400),
            ("name too long", {"nome": longName}, {}, 400),
            ("line feed", {"nome": "An\nna"}, {}, 400),
            ("tab", {"nome": "An\tna"}, {}, 400),
            ("direction override", {"nome": "Anna\u202egnp.exe"}, {}, 400),
            ("invalid UTF-8", b"nome=%ff%fe", {}, 400),
            ("post from another site", {"nome": "Anna"}, {"Origin": "http://evil.example"}, 403),
            ("another host name", {"nome": "Anna"}, {"Host": "evil.example:%d" % self.port}, 403),
        )
        for label, fields, headers, expected in cases:
            with self.subTest(label):
                self.assertEqual(server.post("/richiesta", fields, headers)[0], expected)
                self.assertEqual(server.waiting(), 0)
        for fields, expected in (({"id": "1", "azione": "accetta"}, 404), ({"id": "x", "azione": "accetta"}, 400),
                                 ({"id": "1", "azione": "cancella"}, 400)):
            with self.subTest(fields=fields):
                self.assertEqual(server.post("/admin/richieste", fields)[0], expected)

        # A body announced as huge is refused without waiting for it, and one
        # without a length is refused too.
        for head, expected in ((b"Content-Length: 100000000\r\n", b" 413 "), (b"", b" 411 ")):
            with self.subTest(head=head), socket.create_connection(("127.0.0.1", self.port), timeout=5) as raw:
                raw.sendall(b"POST /richiesta HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (self.port, head))
                self.assertIn(expected, raw.recv(100).split(b"\r\n")[0] + b" ")
        self.assertFalse(os.path.exists(os.path.join(self.data, STATE_FILE)))

        # A change that cannot be saved is not made.
        os.rename(self.data, self.data + ".via")
        with open(self.data, "w"):
            pass
        status, page = server.post("/richiesta", {"nome": "Anna"})
        self.assertEqual(status, 500)
        self.assertIn("Impossibile salvare", page)
        self.assertEqual(server.waiting(), 0)
        self.assertIsNotNone(server.waitForLine(r" errore: salvataggio dello stato fallito"), server.output())

    def test_unusable_state_file_is_set_aside_not_overwritten(self):
        cases = (("not JSON", b"{non json"),
                 ("not UTF-8", b"\xff\xfe\x00"),
                 ("wrong shape", b'{"formato": 1, "prossimo_id": 1, "richieste": "Anna", "utenti": []}'),
                 ("a folder", None))
        for label, content in cases:
            with self.subTest(label):
                os.makedirs(self.data, exist_ok=True)
                statePath = os.path.join(self.data, STATE_FILE)
                if content is None:
                    os.mkdir(statePath)
                else:
                    with open(statePath, "wb") as f:
                        f.write(content)
                server = self.start()
                self.assertEqual(server.waiting(), 0)
                self.assertIsNotNone(server.waitForLine(r" WARNING: file di stato .* messo da parte"),
                                     server.output())
                aside = [n for n in os.listdir(self.data) if n.startswith(STATE_FILE + ".guasto-")]
                self.assertEqual(len(aside), 1, os.listdir(self.data))
                asidePath = os.path.join(self.data, aside[0])
                if content is None:
                    self.assertTrue(os.path.isdir(asidePath))
                else:
                    with open(asidePath, "rb") as f:
                        self.assertEqual(f.read(), content)
                self.assertEqual(server.post("/richiesta", {"nome": "Anna"})[0], 200)
                server = self.restart(server)
                self.assertEqual(server.waiting(), 1)
                server.stop()
                subprocess.run(["rm", "-rf", self.data], check=True)

    def test_unusable_setting_ends_it_with_an_error(self):
        blocker = os.path.join(self.temporary.name, "un-file")
        with open(blocker, "w"):
            pass
        listening = socket.socket()
        listening.bind(("127.0.0.1", 0))
        listening.listen()
        self.addCleanup(listening.close)
        cases = (("data folder below a file", {"TIVORO_DATI": os.path.join(blocker, "dati")}, 1),
                 ("port taken", {"TIVORO_PORTA": str(listening.getsockname()[1])}, 1),
                 ("port not a number", {"TIVORO_PORTA": "80x"}, 2),
                 ("port out of range", {"TIVORO_PORTA": "70000"}, 2))
        for label, environment, expected in cases:
            with self.subTest(label):
                server = self.start(environment, wait=False)
                self.assertEqual(server.process.wait(timeout=10), expected)
                self.assertIsNotNone(server.waitForLine(r" errore: "), server.output())


if __name__ == "__main__":
    unittest.main()
