"""The window remembers its place: size, position, maximized and minimized
state across runs, on one monitor or two, and a state file that survives
broken contents, signals, kill -9, read-only and full file systems."""

import json
import os
import signal

MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
           "fullscreen"]
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
STATE_FILE = ".window-state.json"


def state_path(h, config_dir=None):
    return os.path.join(config_dir or h.config_dir, STATE_FILE)


def record(**members):
    base = {"width": 0, "height": 0, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    base.update(members)
    return base


def write_state(h, state, config_dir=None):
    path = state_path(h, config_dir)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = state if isinstance(state, str) else json.dumps(state, indent=2)
    with open(path, "w") as f:
        f.write(text)
    return text


def read_text(h, config_dir=None):
    with open(state_path(h, config_dir)) as f:
        return f.read()


def saved(h, config_dir=None):
    return json.loads(read_text(h, config_dir))["main"]


def wait_geometry(h, window, size, frame_position):
    h.wait_for(lambda: window.size() == size and window.frame_position() == frame_position,
               message=f"window at {frame_position}, {size}; it is at {window.frame_position()}, "
                       f"{window.size()}")


def close_and_wait(app, window):
    window.close()
    assert app.wait_exit() == 0, app.stderr


def test_first_run_saves_configured_size(h):
    h.start_wm()
    assert not os.path.exists(state_path(h))
    app = h.start_app()
    window = app.window()
    h.wait_for(window.is_active, message="the window to have the focus")
    assert window.size() == (1440, 900), window.size()
    frame = window.frame_position()
    close_and_wait(app, window)

    text = read_text(h)
    state = json.loads(text)
    assert list(state) == ["main"], state
    assert list(state["main"]) == MEMBERS, text
    assert text.startswith('{\n  "main": {\n    "width": 1440,\n    "height": 900,\n'), text
    main = state["main"]
    assert (main["x"], main["y"]) == frame, (main, frame)
    assert (main["maximized"], main["visible"], main["decorated"], main["fullscreen"]) == \
        (False, True, True, False), main


def test_saved_geometry_on_second_monitor_comes_back_and_moves_are_recorded(h):
    h.start_display(monitors=2)
    h.start_wm()
    write_state(h, {"main": record(width=1000, height=700, x=2300, y=150, prev_x=5, prev_y=6)})
    app = h.start_app()
    window = app.window()
    wait_geometry(h, window, (1000, 700), (2300, 150))

    window.move(2500, 300)
    h.wait_for(lambda: window.frame_position() != (2300, 150), message="the window to move")
    window.resize(1100, 750)
    h.wait_for(lambda: window.size() == (1100, 750), message="the window to be resized")
    frame = window.frame_position()
    close_and_wait(app, window)

    main = saved(h)
    assert (main["x"], main["y"]) == frame, (main, frame)
    assert (main["width"], main["height"]) == (1100, 750), main
    assert (main["prev_x"], main["prev_y"]) == (2300, 150), main
    assert not main["maximized"], main


def test_closed_maximized_reopens_maximized_and_returns_to_its_place(h):
    h.start_wm()
    write_state(h, {"main": record(width=1000, height=700, x=300, y=200)})
    app = h.start_app()
    window = app.window()
    wait_geometry(h, window, (1000, 700), (300, 200))
    window.wm_action("-b", "add,maximized_vert,maximized_horz")
    h.wait_for(lambda: MAXIMIZED <= window.net_wm_state(), message="the window to be maximized")
    h.wait_for(lambda: window.size() != (1000, 700), message="the maximized size")
    close_and_wait(app, window)
    main = saved(h)
    assert main["maximized"], main
    assert (main["width"], main["height"], main["prev_x"], main["prev_y"]) == (1000, 700, 300, 200), main

    app = h.start_app()
    window = app.window()
    h.wait_for(lambda: MAXIMIZED <= window.net_wm_state(), message="the window to reopen maximized")
    window.wm_action("-b", "remove,maximized_vert,maximized_horz")
    wait_geometry(h, window, (1000, 700), (300, 200))
    close_and_wait(app, window)
    main = saved(h)
    assert not main["maximized"], main
    assert (main["x"], main["y"], main["width"], main["height"]) == (300, 200, 1000, 700), main


def test_closed_minimized_keeps_geometry_from_before(h):
    h.start_wm()
    write_state(h, {"main": record(width=1000, height=700, x=300, y=200)})
    app = h.start_app()
    window = app.window()
    wait_geometry(h, window, (1000, 700), (300, 200))
    window.minimize()
    h.wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window.net_wm_state(), message="minimized")
    # Geometry that changes while minimized is not the one to come back to.
    window.move(600, 500)
    window.resize(900, 600)
    h.wait_for(lambda: window.size() == (900, 600), message="the minimized window to be resized")
    close_and_wait(app, window)
    main = saved(h)
    assert (main["x"], main["y"], main["width"], main["height"]) == (300, 200, 1000, 700), main
    assert not main["maximized"], main

    app = h.start_app()
    window = app.window()
    wait_geometry(h, window, (1000, 700), (300, 200))


def test_record_on_a_monitor_no_longer_there(h):
    h.start_display(monitors=2)
    h.start_wm()
    # Closed maximized on the right-hand monitor, which has since been unplugged.
    write_state(h, {"main": record(width=1000, height=700, x=1920, y=0, prev_x=2300, prev_y=150,
                                   maximized=True)})
    h.remove_monitor(1)
    app = h.start_app()
    window = app.window()
    h.wait_for(lambda: MAXIMIZED <= window.net_wm_state(), message="the window to open maximized")
    window.wm_action("-b", "remove,maximized_vert,maximized_horz")
    h.wait_for(lambda: window.size() == (1000, 700), message="the saved size")
    x, y = window.frame_position()
    assert 0 <= x and x + 1000 <= 1920 and 0 <= y < 1200, (x, y)


def test_invalid_json_is_ignored_and_replaced(h):
    h.start_wm()
    write_state(h, '{"main": {"width": 1000, "height": 700,')
    app = h.start_app()
    window = app.window()
    h.wait_for(window.is_active, message="the window to have the focus")
    assert window.size() == (1440, 900), window.size()
    close_and_wait(app, window)
    main = saved(h)
    assert (main["width"], main["height"]) == (1440, 900), main


def test_signals_end_the_program_and_save(h):
    h.start_wm()
    for number, sig in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
        if os.path.exists(state_path(h)):
            os.remove(state_path(h))
        app = h.start_app()
        window = app.window()
        h.wait_for(window.is_active, message="the window to have the focus")
        window.move(100 + 50 * number, 120)
        h.wait_for(lambda: window.frame_position()[0] == 100 + 50 * number or
                   window.position()[0] == 100 + 50 * number, message="the window to move")
        frame = window.frame_position()
        os.kill(app.pid, sig)
        assert app.wait_exit() == 0, (sig, app.stderr)
        main = saved(h)
        assert (main["x"], main["y"], main["width"], main["height"]) == (*frame, 1440, 900), (sig, main)


def test_kill_9_leaves_the_previous_file_whole(h):
    h.start_wm()
    previous = write_state(h, {"main": record(width=1000, height=700, x=300, y=200)})
    app = h.start_app()
    window = app.window()
    wait_geometry(h, window, (1000, 700), (300, 200))
    window.move(500, 400)
    h.wait_for(lambda: window.frame_position() != (300, 200), message="the window to move")
    os.kill(app.pid, signal.SIGKILL)
    assert app.wait_exit() == -signal.SIGKILL
    assert read_text(h) == previous
    assert os.listdir(h.config_dir) == [STATE_FILE]


def _read_only(h, directory):
    h.make_read_only(directory)


def _full(h, directory):
    # The old file takes one page of the two; a filler takes the rest.
    with open(state_path(h, directory), "rb") as f:
        old = f.read()
    h.mount_tmpfs(directory, 8)
    with open(state_path(h, directory), "wb") as f:
        f.write(old)
    try:
        with open(os.path.join(directory, "filler"), "wb") as f:
            while True:
                f.write(b"\0" * 512)
                f.flush()
    except OSError:
        pass


def test_failed_save_keeps_old_file_and_exits_0(h):
    h.start_wm()
    for name, break_directory in (("read-only", _read_only), ("full", _full)):
        config_home = os.path.join(h.tmp, name)
        directory = os.path.join(config_home, h.app_id)
        previous = write_state(h, {"main": record(width=1000, height=700, x=300, y=200)}, directory)
        break_directory(h, directory)
        before = sorted(os.listdir(directory))
        app = h.start_app(env={"XDG_CONFIG_HOME": config_home})
        window = app.window()
        wait_geometry(h, window, (1000, 700), (300, 200))
        window.move(500, 400)
        h.wait_for(lambda: window.frame_position() != (300, 200), message="the window to move")
        close_and_wait(app, window)
        assert read_text(h, directory) == previous, name
        assert sorted(os.listdir(directory)) == before, (name, os.listdir(directory))


def test_second_launch_leaves_the_file_untouched(h):
    h.start_bus()
    h.start_wm()
    write_state(h, {"main": record(width=1000, height=700, x=300, y=200)})
    first = h.start_app()
    window = first.window()
    wait_geometry(h, window, (1000, 700), (300, 200))
    window.move(500, 400)
    h.wait_for(lambda: window.frame_position() != (300, 200), message="the window to move")
    info = os.stat(state_path(h))
    text = read_text(h)

    second = h.start_app()
    assert second.wait_exit() == 0, second.stderr
    after = os.stat(state_path(h))
    assert (after.st_ino, after.st_mtime_ns, read_text(h)) == (info.st_ino, info.st_mtime_ns, text)
    assert first.running()
    close_and_wait(first, window)
    assert saved(h)["x"] != 300


def test_geometry_is_kept_in_physical_pixels(h):
    h.start_wm()
    # At scale 2 the window's minimum (820 x 560 logical) is 1640 x 1120 physical.
    write_state(h, {"main": record(width=1700, height=1130, x=100, y=20)})
    app = h.start_app(env={"GDK_SCALE": "2"})
    window = app.window()
    wait_geometry(h, window, (1700, 1130), (100, 20))
    window.move(150, 30)
    h.wait_for(lambda: window.frame_position() != (100, 20), message="the window to move")
    frame = window.frame_position()
    close_and_wait(app, window)
    main = saved(h)
    assert (main["x"], main["y"], main["width"], main["height"]) == (*frame, 1700, 1130), main
