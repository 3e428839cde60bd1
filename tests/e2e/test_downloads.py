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


def downloads_page(h, extra_rows=()):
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
    rows += [block(4 + i, tag, attributes, text) for i, (tag, attributes, text) in enumerate(extra_rows)]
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


def test_downloads_of_one_name_at_once_all_land(h):
    # Fifty attachments of one name start together; each must land, numbered.
    folder = os.path.join(h.home, "Downloads")
    h.start_notification_server()

    def attachment(request):
        return (200, ("copy %s\n" % request.query["i"][0]).encode(),
                {"Content-Disposition": 'attachment; filename="same.txt"'}, "text/plain")

    h.route("/export/same", handler=attachment)
    frames = "".join(f'<iframe src="/export/same?i={i}" style="display:none"></iframe>'
                     for i in range(50))
    start(h, page([], extra=frames))

    names = ["same.txt"] + [f"same ({n}).txt" for n in range(1, 50)]
    h.wait_for(lambda: files_in(folder) == sorted(names) and all(
        read(os.path.join(folder, n)) for n in names), timeout=60,
        message=f"fifty numbered files (there: {files_in(folder)})")
    contents = sorted(read(os.path.join(folder, n)) for n in names)
    assert contents == sorted(b"copy %d\n" % i for i in range(50)), contents
    shown = h.wait_for_notifications(50)
    assert sorted(n["body"] for n in shown) == sorted(names), shown
    assert {n["summary"] for n in shown} == {"Đã tải xuống"}, shown


def test_a_failed_download_is_reported(h):
    # The download folder takes no file: nothing lands, and the user is told.
    folder = os.path.join(h.home, "Downloads")
    os.makedirs(folder)
    h.make_read_only(folder)
    h.start_notification_server()
    app, window, ready = start(h, downloads_page(h))
    window.click(*center(0))
    shown = h.wait_for_notifications(1)
    assert [(n["summary"], n["body"]) for n in shown] == [("Không tải xuống được", "statement.pdf")], shown
    assert files_in(folder) == []
    assert_stayed(h, window, 4, ready)


def test_downloads_never_write_through_a_symbolic_link(h):
    # Links left in the download folder (by an extracted archive, say) where
    # the engine writes a download and where it lands: the files they point
    # to stay as they were, and the downloads land beside them.
    folder = os.path.join(h.home, "Downloads")
    os.makedirs(folder)
    outside = {name: os.path.join(h.home, name) for name in ("statement-target", "orders-target")}
    for path in outside.values():
        with open(path, "wb") as f:
            f.write(b"the user's own file")
    os.symlink(outside["statement-target"], os.path.join(folder, "statement.pdf.wkdownload"))
    os.symlink(outside["orders-target"], os.path.join(folder, "orders.csv"))
    os.symlink(os.path.join(h.home, "made-by-link"), os.path.join(folder, "bashrc.wkdownload"))
    # A download named as another's engine temporary lands beside it instead.
    h.route("/export/temporary", body=b"named like a temporary", content_type="text/plain",
            headers={"Content-Disposition": 'attachment; filename="statement (1).pdf.wkdownload"'})
    h.start_notification_server()
    app, window, ready = start(h, downloads_page(h, [("a", {"href": "/export/temporary"}, "temporary")]))

    window.click(*center(0))
    saved(h, folder, "statement (1).pdf", STATEMENT)
    window.click(*center(1))
    saved(h, folder, "orders (1).csv", ORDERS.encode())
    window.click(*center(2))
    saved(h, folder, "bashrc (1)", b"export PATH=/tmp/evil:$PATH\n")
    window.click(*center(4))
    saved(h, folder, "statement (1).pdf (1).wkdownload", b"named like a temporary")
    h.wait_for_notifications(4)
    for path in outside.values():
        assert read(path) == b"the user's own file", path
    assert not os.path.lexists(os.path.join(h.home, "made-by-link"))
    for link in ("statement.pdf.wkdownload", "orders.csv", "bashrc.wkdownload"):
        assert os.path.islink(os.path.join(folder, link)), (link, files_in(folder))
    assert sorted(files_in(folder)) == sorted(["statement.pdf.wkdownload", "orders.csv", "bashrc.wkdownload",
                                               "statement (1).pdf", "orders (1).csv", "bashrc (1)",
                                               "statement (1).pdf (1).wkdownload"])
    assert_stayed(h, window, 5, ready)
