"""Downloads of the dashboard (attachment responses, `download` links to blob
URLs): saved into the user's download folder under a cleaned name, never over
an existing file, never executable; "/dl/" downloads still go to the browser."""

import os
import stat

from test_navigation import assert_stayed, block, center, page, start

STATEMENT = b"%PDF-1.4 statement of June\n"
ORDERS = "ma,gia\nVNM,65000\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_in(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def saved(h, folder, name, content):
    path = os.path.join(folder, name)
    h.wait_for(lambda: os.path.isfile(path) and read(path) == content, timeout=20,
               message=f"{name} saved in {folder} (there: {files_in(folder)})")
    assert os.stat(path).st_mode & 0o111 == 0, oct(os.stat(path).st_mode)
    return path


def downloads_page(h):
    h.route("/export/statement", body=STATEMENT, content_type="application/pdf",
            headers={"Content-Disposition": 'attachment; filename="statement.pdf"'})
    h.route("/export/sneaky", body=b"export PATH=/tmp/evil:$PATH\n", content_type="text/plain",
            headers={"Content-Disposition": 'attachment; filename="../../.bashrc"'})
    h.route("/dl/report.pdf", body=b"%PDF report", content_type="application/pdf",
            headers={"Content-Disposition": "attachment"})
    blob_js = ("var b = new Blob([%r], {type: 'text/csv'}); var a = document.createElement('a');"
               "a.href = window.URL.createObjectURL(b); a.download = 'orders.csv'; document.body.appendChild(a); a.click(); a.remove();" % ORDERS)
    rows = [
        block(0, "a", {"href": "/export/statement"}, "statement"),
        block(1, "button", {"onclick": blob_js}, "orders"),
        block(2, "a", {"href": "/export/sneaky"}, "sneaky"),
        block(3, "a", {"href": "/dl/report.pdf", "download": "report.pdf"}, "dl"),
    ]
    return page(rows)


def run_downloads(h, folder):
    """Clicks the exports twice each; the files land in `folder` beside an
    older statement that stays as it was."""
    os.makedirs(folder, exist_ok=True)
    h.start_notification_server()
    older = os.path.join(folder, "statement.pdf")
    with open(older, "wb") as f:
        f.write(b"the user's own statement")
    app, window, ready = start(h, downloads_page(h))

    window.click(*center(0))
    saved(h, folder, "statement (1).pdf", STATEMENT)
    window.click(*center(1))
    saved(h, folder, "orders.csv", ORDERS.encode())
    window.click(*center(0))
    saved(h, folder, "statement (2).pdf", STATEMENT)
    window.click(*center(1))
    saved(h, folder, "orders (1).csv", ORDERS.encode())
    window.click(*center(2))
    saved(h, folder, "bashrc", b"export PATH=/tmp/evil:$PATH\n")
    assert read(older) == b"the user's own statement"
    assert not os.path.exists(os.path.join(h.home, ".bashrc"))

    # A "/dl/" download is the browser's, as before.
    window.click(*center(3))
    assert [c["args"] for c in h.wait_for_launches(1)] == [[h.url("/dl/report.pdf")]]
    assert files_in(folder) == sorted(["statement.pdf", "statement (1).pdf", "statement (2).pdf",
                                       "orders.csv", "orders (1).csv", "bashrc"]), files_in(folder)
    assert not h.requests("/dl/report.pdf")
    # Each saved file is announced by name; a click shows its folder.
    names = ["statement (1).pdf", "orders.csv", "statement (2).pdf", "orders (1).csv", "bashrc"]
    shown = h.wait_for_notifications(len(names))
    assert [(n["summary"], n["body"]) for n in shown] == [("Đã tải xuống", n) for n in names], shown
    h.notification_server.invoke_action(shown[0]["id"], "default")
    launches = h.wait_for_launches(2)
    assert launches[1]["args"] == [folder], launches
    # Nothing went to the home folder itself, and the window stayed.
    assert not [n for n in os.listdir(h.home) if n.startswith(("statement", "orders"))]
    assert_stayed(h, window, 4, ready)
    return app


def test_downloads_land_in_the_download_folder(h):
    run_downloads(h, os.path.join(h.home, "Downloads"))


def test_downloads_follow_the_xdg_download_folder(h):
    os.makedirs(h.xdg_config_home, exist_ok=True)
    with open(os.path.join(h.xdg_config_home, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Tải xuống"\n')
    run_downloads(h, os.path.join(h.home, "Tải xuống"))
    assert not os.path.exists(os.path.join(h.home, "Downloads"))
