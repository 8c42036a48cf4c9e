"""The server keeps the session: when the camera server ends it or goes away, it reopens with a
back-off that starts at one second and doubles, and tells the page."""
from conftest import EventStream, Serve, Simulator, is_notice, is_state


def session_ended(ev):
    """Closed by the server (14) or aborted (15): which comes first depends on whether the
    close notice or a refused request reaches the control first."""
    return ev["event"] == "NoticeSession" and ev["args"][0] in (14, 15)


def test_reopens_after_the_server_ends_every_session(serve, simulator):
    events = EventStream(serve)
    try:
        events.until(is_state("open"), what="the open session")
        for _ in range(2):
            simulator.command("close-sessions")
            closed = events.until(session_ended, what="the end of the session")
            assert closed["text"].startswith(("Session closed", "Session aborted"))
            waiting = events.until(is_state("reconnecting"), what="the wait")["state"]
            # A session that opened again starts the back-off from the beginning.
            assert 0 < waiting["retryInMs"] <= 1000
            assert waiting["lastError"]["text"]
            events.until(is_notice("NoticeSession", 10), timeout=5, what="the reopen")
            assert events.until(is_state("open"))["state"]["lastError"] is None
            events.until(is_notice("NoticePicture"), timeout=5, what="pictures again")
    finally:
        events.close()


def test_backs_off_while_the_server_is_gone_and_comes_back_with_it():
    sim = Simulator()
    port = sim.port
    s = Serve("--host", sim.host, "--port", str(port))
    events = EventStream(s)
    try:
        events.until(is_state("open"), what="the open session")
        sim.stop()
        ended = events.until(session_ended, what="the end of the session")
        assert ended["text"].startswith(("Session closed", "Session aborted"))
        # Each failed attempt doubles the wait: 1 s, then 2 s, then 4 s.
        waits = []
        for _ in range(3):
            state = events.until(is_state("reconnecting"), what="a wait")["state"]
            waits.append(state["retryInMs"])
            if len(waits) < 3:
                failed = events.until(is_notice("NoticeSession", 16), timeout=10,
                                      what="a failed attempt")
                assert "Connection failed" in failed["text"], failed
        assert waits[0] <= 1000 and 1000 < waits[1] <= 2000 and 2000 < waits[2] <= 4000, waits
        assert s.state()["attempts"] == 2
        # The server is back on its address: the next attempt opens the session.
        sim = Simulator(port=port)
        events.until(is_notice("NoticeSession", 10), timeout=10, what="the reopen")
        events.until(is_notice("NoticePicture"), timeout=5, what="pictures again")
        assert s.state()["session"] == "open"
    finally:
        events.close()
        assert s.stop() == 0
        sim.stop()
