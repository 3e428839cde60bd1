#!/usr/bin/python3
"""Runs one end-to-end case in its own sandbox:

    /usr/bin/python3 tests/e2e/run_case.py tests/e2e/test_shell.py test_title

The binary comes from $TAVRIN_BINARY.  Exit status 0 means the case passed.
"""

import importlib.util
import os
import signal
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402


class CaseTimeout(Exception):
    pass


def on_alarm(signum, frame):
    raise CaseTimeout(f"the case ran out of its {os.environ.get('TAVRIN_E2E_CASE_TIMEOUT', '110')}s")


def on_term(signum, frame):
    raise SystemExit(f"stopped by signal {signum}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    harness.enter_sandbox([os.path.abspath(__file__), *sys.argv[1:]])
    path, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    area = os.path.basename(path)[len("test_"):-len(".py")]
    case = f"e2e.{area}.{name[len('test_'):]}" if name.startswith("test_") else name

    # As PID 1 of the sandbox this process ignores signals it has no handler for.
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(int(os.environ.get("TAVRIN_E2E_CASE_TIMEOUT", "110")))

    module_spec = importlib.util.spec_from_file_location(f"e2e_{area}", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    function = getattr(module, name)

    started = time.monotonic()
    h = None
    sandbox = None
    status = 1
    try:
        sandbox = harness.Sandbox()
        h = harness.Harness(sandbox, case_name=case)
        function(h)
        status = 0
        print(f"{case}: passed in {time.monotonic() - started:.1f}s")
    except BaseException:
        traceback.print_exc()
        print(f"{case}: FAILED after {time.monotonic() - started:.1f}s")
        if h is not None:
            signal.alarm(30)  # the diagnostics must not hang either
            try:
                print(h.diagnostics())
                artifacts = os.environ.get("TAVRIN_E2E_ARTIFACTS")
                if artifacts:
                    target = os.path.join(artifacts, case)
                    h.save_artifacts(target)
                    print(f"artifacts: {target}")
            except BaseException:
                traceback.print_exc()
    finally:
        signal.alarm(30)
        try:
            if h is not None:
                h.close()
            if sandbox is not None:
                sandbox.remove()
        except BaseException:
            traceback.print_exc()
        sys.stdout.flush()
    os._exit(status)


if __name__ == "__main__":
    main()
