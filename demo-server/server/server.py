"""Tivoro demo server: a small stand-in for the real song server.

It does none of the real server's work (no separation, no song library). It
keeps what the admin application talks to: the panel API, the "/admin" page
with its users section, and a page where a person asks to join. It is run the
way the real server is run:

    <resources>/python/bin/python3 -s <code folder>/server.py

with the code folder as working folder. Python's standard library only.

Pages and answers (HTTP on 127.0.0.1 only, no credentials):

    GET  /                      home page; with ?k=<key> the page of that user
    GET  /richiesta             form where a person asks to join
    POST /richiesta             field "nome": adds a waiting access request
    GET  /admin                 administration page (users, requests, test jobs)
    POST /admin/richieste       fields "id" and "azione" ("accetta"/"rifiuta")
    POST /admin/lavori          field "tipo" ("separazione"/"precarico"): a test job
    GET  /pannello/api/stato    {"macchina", "edizione", "lavori", "richieste_attesa"}
    GET  /pannello/api/collegati {"collegati"}: users seen with their key lately

Anything else is 404. Accepting a request creates a user and an access key;
the key is shown once, on the page that answers the acceptance, and written
to the log as a link parameter (?k=...), which the admin app's log viewer
masks. Only a SHA-256 digest of each key is stored.

Environment:

    TIVORO_PORTA    port to listen on (default 8790)
    TIVORO_DATI     data folder (default ~/.local/share/tivoro-demo); the state
                    file "stato-demo.json" lives there. The folder is created
                    0700 when missing, the file is written atomically, 0600.
                    A state file that cannot be read or understood is renamed
                    to "stato-demo.json.guasto-<time>" and the server starts
                    empty; if it cannot even be moved aside the server exits 1.
    TIVORO_DEMO_RITARDO_AVVIO  seconds to wait before listening, as the real
                    server does while it loads its model (default 0)
    TIVORO_DEMO_DURATA_LAVORO  seconds a test job lasts (default 60)

The admin app starts the server with an environment of its own, which has
neither of the last two. So the demo also reads them from its own settings
file, "impostazioni-demo.ini" in the data folder (a variable, when set,
wins over the file):

    [demo]
    ritardo_avvio = 5
    durata_lavoro = 20

Standard output gets one UTF-8 line per request or event, each written with
one write and flushed: "2026-12-31 10:00:00 GET /admin 200". The admin
app's polls (a GET of /pannello/api/stato or /pannello/api/collegati that
is answered 200) come every few seconds and are left out; their failures
are not. A client that goes away before its answer is written is noted
plainly, it is not an error. Problems carry "WARNING" or "errore" so that
the log viewer colours them.
SIGTERM and SIGINT stop the server within a second; the exit status is 0.
Exit status 1: the data folder or the state file is unusable, or the port is
taken; 2: TIVORO_PORTA is not a port number.
"""

import configparser
import hashlib
import html
import http.server
import json
import os
import secrets
import select
import signal
import socket
import sys
import threading
import time
import unicodedata
import urllib.parse

STATE_FILE_NAME = "stato-demo.json"
SETTINGS_FILE_NAME = "impostazioni-demo.ini"
# Answered 200 to a GET, these are the admin app's polls: not logged.
QUIET_PATHS = ("/pannello/api/stato", "/pannello/api/collegati")
STATE_FORMAT = 1
DEFAULT_PORT = 8790
MAX_BODY_BYTES = 4096
MAX_NAME_CHARS = 60
MAX_WAITING_REQUESTS = 500
CONNECTED_WINDOW_SECONDS = 300
SOCKET_TIMEOUT_SECONDS = 10

_log_lock = threading.Lock()


def log(text):
    """One line on standard output, in one write, so that it never mixes with
    the supervisor's notes appended to the same file."""
    clean = "".join(c if c.isprintable() else "\\x%02x" % ord(c) if ord(c) < 256 else "\\u%04x" % ord(c)
                    for c in text)
    line = time.strftime("%Y-%m-%d %H:%M:%S ") + clean + "\n"
    data = line.encode("utf-8", "backslashreplace")
    with _log_lock:
        try:
            while data:
                written = os.write(1, data)
                data = data[written:]
        except OSError:
            pass


class StateError(Exception):
    pass


class SaveError(Exception):
    """A change could not be written to the state file."""

    def __init__(self, error):
        super().__init__(error.strerror or str(error))


class Store:
    """Users and waiting access requests, kept in one JSON file. Every change
    is written before it counts: a change that cannot be saved is dropped, so
    what the pages show is what a restart finds."""

    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(folder, STATE_FILE_NAME)
        self.lock = threading.Lock()
        self.data = self.empty()

    @staticmethod
    def empty():
        return {"formato": STATE_FORMAT, "prossimo_id": 1, "richieste": [], "utenti": []}

    def ensureFolder(self):
        missing = []
        folder = os.path.abspath(self.folder)
        while not os.path.isdir(folder):
            missing.append(folder)
            parent = os.path.dirname(folder)
            if parent == folder:
                break
            folder = parent
        for path in reversed(missing):
            os.mkdir(path, 0o700)
            os.chmod(path, 0o700)

    def load(self):
        """Reads the state file; a file that is not a state file is moved aside
        intact and the server starts empty. Raises StateError when the folder
        or the file is unusable."""
        try:
            self.ensureFolder()
        except OSError as error:
            raise StateError("cartella dei dati %s non utilizzabile: %s" % (self.folder, error.strerror or error))
        try:
            with open(self.path, "rb") as handle:
                raw = handle.read()
        except FileNotFoundError:
            log("stato: nessun file in %s, si parte vuoti" % self.folder)
            return
        except OSError as error:
            self.setAside("illeggibile (%s)" % (error.strerror or error))
            return
        try:
            data = json.loads(raw.decode("utf-8"))
            self.check(data)
        except (ValueError, TypeError, KeyError) as error:
            self.setAside("non valido (%s)" % error)
            return
        self.data = data
        log("stato: %d utenti, %d richieste in attesa" % (len(data["utenti"]), len(data["richieste"])))

    @staticmethod
    def check(data):
        if not isinstance(data, dict) or data.get("formato") != STATE_FORMAT:
            raise ValueError("formato sconosciuto")
        if not isinstance(data.get("prossimo_id"), int) or isinstance(data["prossimo_id"], bool):
            raise ValueError("prossimo_id mancante")
        for key, fields in (("richieste", ("id", "nome", "quando")), ("utenti", ("nome", "chiave_sha256", "dal"))):
            entries = data.get(key)
            if not isinstance(entries, list) or not all(isinstance(e, dict) for e in entries):
                raise ValueError("%s non è una lista di oggetti" % key)
            for entry in entries:
                for field in fields:
                    expected = int if field == "id" else str
                    if not isinstance(entry.get(field), expected) or isinstance(entry.get(field), bool):
                        raise ValueError("%s: campo %s mancante" % (key, field))
        if any(r["id"] >= data["prossimo_id"] for r in data["richieste"]):
            raise ValueError("prossimo_id troppo piccolo")

    def setAside(self, reason):
        target = "%s.guasto-%s" % (self.path, time.strftime("%Y%m%d-%H%M%S"))
        suffix = 1
        while os.path.lexists(target):
            suffix += 1
            target = "%s.guasto-%s-%d" % (self.path, time.strftime("%Y%m%d-%H%M%S"), suffix)
        try:
            os.rename(self.path, target)
        except OSError as error:
            raise StateError("file di stato %s %s e non spostabile: %s" % (self.path, reason, error.strerror or error))
        log("WARNING: file di stato %s, messo da parte come %s; si parte vuoti" % (reason, target))

    def save(self, data):
        self.ensureFolder()
        temporary = "%s.tmp-%d-%s" % (self.path, os.getpid(), secrets.token_hex(4))
        text = json.dumps(data, ensure_ascii=False, indent=1).encode("utf-8")
        handle = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            try:
                os.write(handle, text)
                os.fsync(handle)
            finally:
                os.close(handle)
            os.replace(temporary, self.path)
        except OSError:
            try:
                os.unlink(temporary)
            except OSError:
                pass
            raise
        try:
            folder = os.open(self.folder, os.O_RDONLY)
            try:
                os.fsync(folder)
            finally:
                os.close(folder)
        except OSError:
            pass

    def change(self, edit):
        """Runs edit on a copy of the state, saves the copy and only then makes
        it the state. Returns what edit returns; SaveError when saving fails."""
        with self.lock:
            copy = json.loads(json.dumps(self.data))
            result = edit(copy)
            try:
                self.save(copy)
            except OSError as error:
                raise SaveError(error)
            self.data = copy
            return result

    def snapshot(self):
        with self.lock:
            return json.loads(json.dumps(self.data))


def normalizedName(text):
    """The name as shown, or None when it cannot be one: 1 to 60 characters,
    no control or direction-changing characters, runs of blanks made one."""
    name = unicodedata.normalize("NFC", text)
    for c in name:
        if unicodedata.category(c) in ("Cc", "Cs", "Co", "Cn", "Zl", "Zp") or unicodedata.bidirectional(c) in (
                "LRE", "RLE", "LRO", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"):
            return None
    name = " ".join(name.split())
    return name if 1 <= len(name) <= MAX_NAME_CHARS else None


def keyDigest(key):
    return hashlib.sha256(key.encode("utf-8")).hexdigest()


def nowText():
    return time.strftime("%Y-%m-%d %H:%M")


class DemoServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # The listen backlog. Python's default of 5 drops the connections of a
    # burst beyond it, and a dropped connection is tried again only after
    # 1, 3, 7... seconds: polls with 8 s and 4 s limits then time out. The
    # system caps it (net.core.somaxconn, 4096 on Debian 12).
    request_queue_size = 1024

    def __init__(self, port, store, edition, jobSeconds):
        self.port = port
        self.store = store
        self.edition = edition
        self.jobSeconds = jobSeconds
        self.jobs = []          # (end time, preload) of the simulated jobs
        self.lastSeen = {}      # key digest -> time of the last visit
        self.memoryLock = threading.Lock()
        super().__init__(("127.0.0.1", port), RequestHandler)

    def handle_error(self, request, client_address):
        problem = sys.exc_info()[1]
        if isinstance(problem, ConnectionError):
            log("connessione chiusa dal client prima della risposta (%s)" % (problem.strerror or problem))
            return
        log("errore: richiesta non servita: %s" % (problem,))

    def runningJobs(self):
        now = time.monotonic()
        with self.memoryLock:
            self.jobs = [job for job in self.jobs if job[0] > now]
            return [{"precarico": preload} for _, preload in self.jobs]

    def connectedCount(self):
        limit = time.monotonic() - CONNECTED_WINDOW_SECONDS
        known = {user["chiave_sha256"] for user in self.store.snapshot()["utenti"]}
        with self.memoryLock:
            return sum(1 for digest, seen in self.lastSeen.items() if seen >= limit and digest in known)


class BadRequest(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


STYLE = """
body{font-family:system-ui,sans-serif;max-width:52rem;margin:0 auto;padding:1rem 1.5rem;color:#222}
.demo{background:#fff3cd;border:1px solid #e0c060;border-radius:6px;padding:.6rem 1rem}
table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:.35rem .5rem;border-bottom:1px solid #ddd}
form.inline{display:inline}button{margin-right:.3rem}.errore{color:#a00}.chiave{word-break:break-all}
"""


class RequestHandler(http.server.BaseHTTPRequestHandler):
    server_version = "TivoroDemo"
    sys_version = ""
    timeout = SOCKET_TIMEOUT_SECONDS

    # -- logging -------------------------------------------------------------

    def log_request(self, code="-", size="-"):
        path = self.path if isinstance(getattr(self, "path", None), str) else "-"
        if self.command == "GET" and getattr(code, "value", code) == 200 and path in QUIET_PATHS:
            return
        if len(path) > 300:
            path = path[:300] + "…"
        log("%s %s %s" % (self.command or "-", path, getattr(code, "value", code)))

    def log_error(self, format, *args):
        if not format.startswith("code %d"):  # the status itself is logged with the request
            log("WARNING: " + (format % args))

    def log_message(self, format, *args):
        log(format % args)

    # -- dispatch ------------------------------------------------------------

    ROUTES = {
        ("GET", "/"): "home",
        ("GET", "/richiesta"): "joinForm",
        ("POST", "/richiesta"): "joinPost",
        ("GET", "/admin"): "adminPage",
        ("POST", "/admin/richieste"): "answerRequest",
        ("POST", "/admin/lavori"): "addJob",
        ("GET", "/pannello/api/stato"): "apiStatus",
        ("GET", "/pannello/api/collegati"): "apiConnected",
    }

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_OPTIONS(self):
        self.dispatch("OPTIONS")

    def finish(self):
        super().finish()
        if getattr(self, "unreadBody", False):
            self.discardInput()

    def discardInput(self):
        """Closing a socket with unread input resets the connection, and the
        client may lose the answer. So the answer is ended first, then what the
        client still sends is read and dropped, for a short while at most."""
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(1)
            deadline = time.monotonic() + 2
            left = 1 << 20
            while left > 0 and time.monotonic() < deadline:
                chunk = self.connection.recv(min(left, 65536))
                if not chunk:
                    break
                left -= len(chunk)
        except OSError:
            pass

    def dispatch(self, method):
        self.bodyAllowed = method != "HEAD"
        url = urllib.parse.urlsplit(self.path)
        route = self.ROUTES.get(("GET" if method == "HEAD" else method, url.path))
        try:
            try:
                self.query = urllib.parse.parse_qs(url.query, max_num_fields=20)
            except ValueError:
                raise BadRequest(400, "Indirizzo non valido.")
            if not self.hostAllowed():
                raise BadRequest(403, "Indirizzo del server non riconosciuto.")
            if route is None:
                if any(path == url.path for _, path in self.ROUTES):
                    raise BadRequest(405, "Metodo non ammesso.")
                raise BadRequest(404, "Pagina non trovata.")
            if method == "POST":
                self.form = self.readForm()
            getattr(self, route)()
        except BadRequest as problem:
            self.sendPage(problem.status, "Errore", "<p class='errore'>%s</p><p><a href='/'>Torna all'inizio</a></p>"
                          % html.escape(problem.message))
        except SaveError as error:
            log("errore: salvataggio dello stato fallito: %s" % error)
            self.sendPage(500, "Errore", "<p class='errore'>Impossibile salvare i dati del server: "
                          "la modifica non è stata fatta.</p><p><a href='/admin'>Torna all'amministrazione</a></p>")

    def hostAllowed(self):
        """Refuses requests made under another host name (DNS rebinding) and
        form posts from pages of other sites: the server has no login, so a
        web page elsewhere must not be able to answer requests through it."""
        port = self.server.port
        allowed = {"127.0.0.1:%d" % port, "localhost:%d" % port}
        host = self.headers.get("Host")
        if host is not None and host.lower() not in allowed:
            return False
        origin = self.headers.get("Origin")
        if self.command == "POST" and origin is not None:
            return origin.lower() in {"http://" + a for a in allowed}
        return True

    def readForm(self):
        if self.headers.get("Transfer-Encoding") is not None:
            self.close_connection = True
            raise BadRequest(411, "Serve la lunghezza del corpo della richiesta.")
        length = self.headers.get("Content-Length")
        try:
            size = int(length)
        except (TypeError, ValueError):
            self.close_connection = True
            raise BadRequest(411, "Serve la lunghezza del corpo della richiesta.")
        if size < 0:
            self.close_connection = True
            raise BadRequest(400, "Lunghezza del corpo non valida.")
        if size > MAX_BODY_BYTES:
            # Not read: the connection is closed after the answer.
            self.close_connection = True
            self.unreadBody = True
            raise BadRequest(413, "Richiesta troppo grande.")
        body = self.rfile.read(size)
        if len(body) != size:
            self.close_connection = True
            raise BadRequest(400, "Corpo della richiesta incompleto.")
        try:
            fields = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True, max_num_fields=20,
                                           errors="strict")
        except (UnicodeDecodeError, ValueError):
            raise BadRequest(400, "Dati del modulo non leggibili.")
        return {name: values[0] for name, values in fields.items()}

    # -- answers -------------------------------------------------------------

    def send(self, status, contentType, body, extraHeaders=()):
        self.send_response(status)
        self.send_header("Content-Type", contentType)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        # The address of a page may hold a key (/?k=...): it never goes to
        # another site. Within the server the page's origin does go, since
        # a form post must carry it (hostAllowed); under "no-referrer" a
        # browser sends "Origin: null" instead, and every form would be
        # refused.
        self.send_header("Referrer-Policy", "same-origin")
        for name, value in extraHeaders:
            self.send_header(name, value)
        self.end_headers()
        if self.bodyAllowed:
            self.wfile.write(body)

    def sendJson(self, value):
        self.send(200, "application/json; charset=utf-8", json.dumps(value, ensure_ascii=False).encode("utf-8"))

    def sendPage(self, status, title, content):
        page = ("<!DOCTYPE html><html lang='it'><head><meta charset='utf-8'>"
                "<meta name='viewport' content='width=device-width'><title>%s — Tivoro demo</title>"
                "<style>%s</style></head><body><p class='demo'><strong>Server dimostrativo.</strong> "
                "Questo non è il vero server dei brani di Tivoro: fa le veci del server per provare "
                "l'applicazione di amministrazione.</p>%s</body></html>") % (html.escape(title), STYLE, content)
        self.send(status, "text/html; charset=utf-8", page.encode("utf-8"), (
            ("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
             "frame-ancestors 'none'"),))

    def redirect(self, location):
        self.send(303, "text/plain; charset=utf-8", b"", (("Location", location),))

    def home(self):
        key = self.query.get("k", [""])[0]
        if not key:
            self.sendPage(200, "Tivoro", "<h1>Tivoro — server dimostrativo</h1><ul>"
                          "<li><a href='/richiesta'>Chiedi l'accesso</a></li>"
                          "<li><a href='/admin'>Amministrazione</a></li></ul>")
            return
        digest = keyDigest(key)
        user = next((u for u in self.server.store.snapshot()["utenti"] if u["chiave_sha256"] == digest), None)
        if user is None:
            raise BadRequest(403, "Chiave di accesso non valida.")
        with self.server.memoryLock:
            self.server.lastSeen[digest] = time.monotonic()
        self.sendPage(200, "Tivoro", "<h1>Ciao, %s</h1><p>Sei collegato al server dimostrativo. "
                      "Qui il vero server mostrerebbe i tuoi brani.</p>" % html.escape(user["nome"]))

    def joinForm(self, message=""):
        self.sendPage(200, "Chiedi l'accesso", "<h1>Chiedi l'accesso</h1>%s"
                      "<form method='post' action='/richiesta' accept-charset='utf-8'>"
                      "<p><label>Nome <input name='nome' maxlength='%d' required autofocus></label></p>"
                      "<p><button type='submit'>Invia la richiesta</button></p></form>"
                      "<p>L'amministratore vedrà la richiesta nella pagina <a href='/admin'>Amministrazione</a>."
                      "</p>" % (message, MAX_NAME_CHARS))

    def joinPost(self):
        name = normalizedName(self.form.get("nome", ""))
        if name is None:
            raise BadRequest(400, "Scrivi un nome da 1 a %d caratteri, senza caratteri di controllo."
                             % MAX_NAME_CHARS)

        def add(data):
            waiting = data["richieste"]
            if any(r["nome"].casefold() == name.casefold() for r in waiting):
                return None
            if len(waiting) >= MAX_WAITING_REQUESTS:
                raise BadRequest(503, "Troppe richieste in attesa: riprova più tardi.")
            request = {"id": data["prossimo_id"], "nome": name, "quando": nowText()}
            data["prossimo_id"] += 1
            waiting.append(request)
            return request

        request = self.server.store.change(add)
        if request is None:
            text = "<p>C'è già una richiesta in attesa a nome di «%s».</p>" % html.escape(name)
        else:
            log("richiesta di accesso %d da «%s»" % (request["id"], name))
            text = ("<p>Richiesta inviata a nome di «%s». L'amministratore deve accettarla; "
                    "riceverai da lui il tuo link di accesso.</p>") % html.escape(name)
        self.sendPage(200, "Richiesta inviata", "<h1>Richiesta inviata</h1>" + text
                      + "<p><a href='/richiesta'>Un'altra richiesta</a></p>")

    def adminPage(self):
        data = self.server.store.snapshot()
        jobs = self.server.runningJobs()
        rows = "".join(
            "<tr><td>%s</td><td>%s</td><td>"
            "<form class='inline' method='post' action='/admin/richieste'>"
            "<input type='hidden' name='id' value='%d'>"
            "<button name='azione' value='accetta'>Accetta</button>"
            "<button name='azione' value='rifiuta'>Rifiuta</button></form></td></tr>"
            % (html.escape(r["nome"]), html.escape(r["quando"]), r["id"]) for r in data["richieste"])
        waiting = ("<table><tr><th>Nome</th><th>Richiesta del</th><th></th></tr>%s</table>" % rows
                   if rows else "<p>Nessuna richiesta in attesa.</p>")
        users = ("<ul>%s</ul>" % "".join("<li>%s <small>(dal %s)</small></li>"
                                         % (html.escape(u["nome"]), html.escape(u["dal"])) for u in data["utenti"])
                 if data["utenti"] else "<p>Nessun utente.</p>")
        separations = sum(1 for j in jobs if not j["precarico"])
        content = (
            "<h1>Amministrazione</h1>"
            "<p>Macchina: %s · Edizione: %s · Utenti collegati: %d</p>"
            "<h2>Utenti</h2><h3>Richieste di accesso in attesa</h3>%s"
            "<p>Chi vuole entrare chiede l'accesso dalla pagina <a href='/richiesta'>/richiesta</a>.</p>"
            "<h3>Utenti accettati</h3>%s"
            "<h2>Lavori di prova</h2><p>In corso: %d separazioni, %d precarichi (ciascuno dura %d secondi).</p>"
            "<form method='post' action='/admin/lavori'>"
            "<button name='tipo' value='separazione'>Simula una separazione</button>"
            "<button name='tipo' value='precarico'>Simula un precarico</button></form>"
        ) % (html.escape(socket.gethostname()), html.escape(self.server.edition), self.server.connectedCount(),
             waiting, users, separations, len(jobs) - separations, self.server.jobSeconds)
        self.sendPage(200, "Amministrazione", content)

    def answerRequest(self):
        action = self.form.get("azione")
        try:
            requestId = int(self.form.get("id", ""))
        except ValueError:
            raise BadRequest(400, "Richiesta non indicata.")
        if action not in ("accetta", "rifiuta"):
            raise BadRequest(400, "Azione sconosciuta.")
        key = secrets.token_urlsafe(18)

        def answer(data):
            request = next((r for r in data["richieste"] if r["id"] == requestId), None)
            if request is None:
                raise BadRequest(404, "Richiesta non trovata: forse ha già avuto risposta.")
            data["richieste"].remove(request)
            if action == "accetta":
                data["utenti"].append({"nome": request["nome"], "chiave_sha256": keyDigest(key), "dal": nowText()})
            return request

        request = self.server.store.change(answer)
        if action == "rifiuta":
            log("richiesta di accesso %d di «%s» rifiutata" % (requestId, request["nome"]))
            self.redirect("/admin")
            return
        link = "http://127.0.0.1:%d/?k=%s" % (self.server.port, key)
        log("richiesta di accesso %d accettata: utente «%s», link di accesso %s" % (requestId, request["nome"], link))
        self.sendPage(200, "Richiesta accettata", (
            "<h1>Richiesta accettata</h1><p>«%s» è ora un utente. Dagli questo link di accesso; "
            "si vede solo ora:</p><p class='chiave'><a href='%s'>%s</a></p>"
            "<p><a href='/admin'>Torna all'amministrazione</a></p>") % (html.escape(request["nome"]),
                                                                         html.escape(link), html.escape(link)))

    def addJob(self):
        kind = self.form.get("tipo")
        if kind not in ("separazione", "precarico"):
            raise BadRequest(400, "Tipo di lavoro sconosciuto.")
        with self.server.memoryLock:
            self.server.jobs.append((time.monotonic() + self.server.jobSeconds, kind == "precarico"))
        log("lavoro di prova avviato: %s" % kind)
        self.redirect("/admin")

    def apiStatus(self):
        self.sendJson({
            "macchina": socket.gethostname(),
            "edizione": self.server.edition,
            "lavori": self.server.runningJobs(),
            "richieste_attesa": len(self.server.store.snapshot()["richieste"]),
        })

    def apiConnected(self):
        self.sendJson({"collegati": self.server.connectedCount()})


def numberFromEnvironment(name, default, parse):
    text = os.environ.get(name, "").strip()
    if not text:
        return default
    try:
        return parse(text)
    except ValueError:
        log("errore: %s=%s non è un numero valido" % (name, text))
        sys.exit(2)


def readSettings(folder):
    """The [demo] section of the settings file in the data folder, as a
    dictionary (empty without a file). A file that cannot be read or
    understood ends the server with status 2, saying why."""
    path = os.path.join(folder, SETTINGS_FILE_NAME)
    parser = configparser.ConfigParser(interpolation=None)
    try:
        with open(path, encoding="utf-8") as handle:
            parser.read_file(handle)
    except (FileNotFoundError, NotADirectoryError):
        return {}  # no file; a data folder that cannot be made is told later
    except (OSError, UnicodeDecodeError, configparser.Error) as error:
        log("errore: impostazioni %s non leggibili: %s" % (path, getattr(error, "strerror", None) or error))
        sys.exit(2)
    known = {"ritardo_avvio", "durata_lavoro"}
    settings = dict(parser["demo"]) if parser.has_section("demo") else {}
    for name in sorted(set(settings) - known):
        log("WARNING: impostazione sconosciuta in %s: %s" % (path, name))
    return {name: value for name, value in settings.items() if name in known}


def setting(settings, fileName, variable, default, parse):
    """A variable, when set, wins over the settings file."""
    if os.environ.get(variable, "").strip():
        return numberFromEnvironment(variable, default, parse)
    text = settings.get(fileName, "").strip()
    if not text:
        return default
    try:
        return parse(text)
    except ValueError:
        log("errore: %s = %s in %s non è un numero valido" % (fileName, text, SETTINGS_FILE_NAME))
        sys.exit(2)


def parsePort(text):
    port = int(text)
    if not 1 <= port <= 65535:
        raise ValueError(text)
    return port


def parseSeconds(text):
    seconds = float(text)
    if not 0 <= seconds <= 86400:
        raise ValueError(text)
    return seconds


def stopSignals():
    """Catches SIGTERM and SIGINT without running any of our code in the
    handler: a handler runs in the main thread between any two steps, also
    in the middle of log() with its lock held, where logging or setting an
    Event would wait for that lock forever. The signal's number arrives on a
    socket instead; the returned function waits for it (None after timeout
    seconds; timeout None waits for ever) and keeps the socket's writing end
    open."""
    wakeRead, wakeWrite = socket.socketpair()
    wakeRead.setblocking(False)
    wakeWrite.setblocking(False)
    signal.set_wakeup_fd(wakeWrite.fileno(), warn_on_full_buffer=False)
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: None)

    def waitForStop(timeout, keepOpen=wakeWrite):
        ready, _, _ = select.select([wakeRead], [], [], timeout)
        if not ready:
            return None
        number = wakeRead.recv(1)[0]
        log("arresto richiesto (%s)" % signal.Signals(number).name)
        return number

    return waitForStop


def main():
    waitForStop = stopSignals()

    port = numberFromEnvironment("TIVORO_PORTA", DEFAULT_PORT, parsePort)
    dataFolder = os.environ.get("TIVORO_DATI") or os.path.join(os.path.expanduser("~"), ".local", "share",
                                                               "tivoro-demo")
    settings = readSettings(dataFolder)
    startDelay = setting(settings, "ritardo_avvio", "TIVORO_DEMO_RITARDO_AVVIO", 0.0, parseSeconds)
    jobSeconds = int(setting(settings, "durata_lavoro", "TIVORO_DEMO_DURATA_LAVORO", 60.0, parseSeconds))
    try:
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "versione.txt"), encoding="utf-8") as f:
            version = f.read().strip() or "?"
    except OSError:
        version = "?"
    edition = "demo " + version

    log("Tivoro demo server %s (pid %d), dati in %s" % (version, os.getpid(), dataFolder))
    store = Store(dataFolder)
    try:
        store.load()
    except StateError as error:
        log("errore: " + str(error))
        return 1

    if startDelay > 0:
        log("attendo %g s prima di ascoltare (ritardo_avvio)" % startDelay)
    if startDelay > 0 and waitForStop(startDelay) is not None:
        log("fermato prima dell'avvio")
        return 0
    try:
        server = DemoServer(port, store, edition, jobSeconds)
    except OSError as error:
        log("errore: impossibile ascoltare su 127.0.0.1:%d: %s" % (port, error.strerror or error))
        return 1

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.25}, daemon=True)
    serving.start()
    log("in ascolto su http://127.0.0.1:%d (amministrazione: /admin)" % port)
    waitForStop(None)
    server.shutdown()
    server.server_close()
    with store.lock:  # no save is half done when the process ends
        log("fermato")
    return 0


if __name__ == "__main__":
    sys.exit(main())
