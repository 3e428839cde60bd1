"""tavrin-trading:// links on the command line, at start and handed to the
running instance: each opens its page of the dashboard through the navigation
policy; every other argument is ignored with one line on standard error."""

IGNORED = ["tavrin://localhost/index.html", "https://evil.test", "file:///etc/passwd"]


def ignored_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("tavrin-trading: ignoring argument")]


def dashboard_pages(h):
    for path in ("/dashboard", "/dashboard/orders"):
        h.page(path, "<p>dashboard</p>")
    h.route("/dl/update.json", status=204)  # no update: the task stays quiet


def test_links_given_at_start(h):
    dashboard_pages(h)
    # (arguments, request the window makes, launch expected)
    rows = [
        (["tavrin-trading://dashboard/orders?id=5"], "/dashboard/orders?id=5", None),
        # Like a click on a download: the policy sends it to the browser.
        (["tavrin-trading://dl/x"], None, f"https://{h.host}/dl/x"),
        (IGNORED, None, None),
    ]
    launches = dashboard_loads = 0
    for args, request, launch in rows:
        app = h.start_app(args=args)
        app.window()
        if request:  # in place of the dashboard
            assert h.wait_for_request(request.split("?")[0]).target == request
        else:
            dashboard_loads += 1
            h.wait_for_request("/dashboard", count=dashboard_loads)
        if launch:
            launches += 1
            assert h.wait_for_launches(launches)[-1]["args"] == [launch], h.launches()
        app.stop()
        expected_lines = args if args is IGNORED else []
        lines = ignored_lines(app.stderr)
        assert len(lines) == len(expected_lines), app.stderr
        assert all(f'"{arg}"' in line for arg, line in zip(expected_lines, lines)), lines
    # Nothing but the dashboard host was ever asked, nothing else launched.
    assert {r.host for r in h.requests()} <= {h.host}, [(r.host, r.target) for r in h.requests()]
    assert len(h.launches()) == launches, h.launches()
    assert len(h.requests("/dashboard/orders")) == 1 and not h.requests("/dl/x")


def test_links_handed_to_the_running_instance(h):
    dashboard_pages(h)
    h.start_wm()
    first = h.start_app()
    first.window()
    h.wait_for_request("/dashboard")

    second = h.start_app(args=["tavrin-trading://dashboard/orders?id=6"])
    assert second.wait_exit(30) == 0, second.stderr
    assert h.wait_for_request("/dashboard/orders").target == "/dashboard/orders?id=6"

    third = h.start_app(args=["tavrin-trading://dl/x"])
    assert third.wait_exit(30) == 0, third.stderr
    assert h.wait_for_launches(1)[0]["args"] == [f"https://{h.host}/dl/x"], h.launches()

    fourth = h.start_app(args=IGNORED)
    assert fourth.wait_exit(30) == 0, fourth.stderr
    lines = ignored_lines(fourth.stderr)
    assert len(lines) == len(IGNORED) and all(f'"{a}"' in l for a, l in zip(IGNORED, lines)), fourth.stderr
    # Whatever reached the running instance went nowhere: no other host, no
    # launch, no page of the local origin.
    assert first.running()
    assert len(h.launches()) == 1, h.launches()
    assert not h.requests("/dl/x")
    assert {r.host for r in h.requests()} <= {h.host}, [(r.host, r.target) for r in h.requests()]
    assert not ignored_lines(first.stderr), first.stderr
