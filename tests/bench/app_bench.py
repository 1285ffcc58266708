#!/usr/bin/python3
"""The Tamsel app as a user feels it: the real shell window (the test-hooks build, WebKitGTK under
Xvfb) with the real stand-in daemon that the shell launches, next to the bare WebKitGTK window of
the shell benchmark and to the same interface in Debian's Chromium (app_chromium.mjs).

Scenarios (all by default, or those named on the command line):
  bare      the bare window: time to load, idle CPU and memory on its static page
  startup   exec to the first real screen, five starts; wrong-state placeholders painted on the
            way; then idle CPU with an empty chat on screen, focused and not
  firstrun  a newcomer's start: exec to onboarding's first screen on a fresh profile (no data, a
            home whose caches are empty) and on the second start of that profile, three profiles;
            beside it the bare window's first and second load in a fresh home
  screens   idle CPU, focused and not, on the other screens a user leaves open: onboarding, the
            recovery screen (an install whose daemon cannot start), the settings window, a room,
            and a chat whose agent works on a long step with nothing new to show, bare and under the
            settings window
  stream    a 20,000-piece reply: the page's main-thread tasks and its waits for a frame from Enter
            until the reply is shown whole, CPU until back to idle after the turn's end; then idle
            CPU after the reply with the cursor in the message box; on the second start of a profile,
            with the first start's figures beside (the GL driver's shader cache still cold); beside
            it the bare window streaming as many pieces as plain text
  memory    40 replies of 3,000 pieces in one chat: memory before, after and once quiet; beside it
            the bare window streaming as many pieces as plain text
  history   opening a desktop chat of 2,000 messages; the daemon's history page on its own
  restart   SIGKILL of the daemon the shell owns under an open chat, to the chat connected again
            (three starts); beside it the daemon's own way back and a cold start of the daemon
  chromium  the streaming, history and idle scenarios in headless Chromium

Page work runs in the page script app_page.js, which returns before any idle figure is taken.
CPU is utime+stime from /proc of the shell and its WebKit processes; the daemon's own is
reported apart. Screenshots and every raw result go to <build>/bench-app/."""
import http.client
import json
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

import os
import signal

from appkit import (ROOT, AppRun, BareWindow, TimedProcess, TurnWatch, api, break_daemon, build_draws_watcher, desktop_env, focus,
                    make_sandbox, own_daemon, screenshot, seed_agents, seed_desk_chat, stop_process, wait_until,
                    window_of, xdotool)
from benchkit import ValueSampler, median
from shellkit import parent_of, port_is_free

SCENARIOS = ("bare", "startup", "firstrun", "screens", "stream", "memory", "history", "search", "restart", "chromium")
FIRST_SCREENS = ("main", "onboarding", "recovery")
ORIGINS = ["tamsel://localhost"]
BENCH_AGENT = {"slug": "bench", "name": "Bench Agent"}
LEDGER_AGENT = {"slug": "ledger", "name": "Ledger"}
SCRIBE_AGENT = {"slug": "scribe", "name": "Scribe"}

SETTLE = 12.0           # seconds of quiet before an idle window (past the 10 s the caret blinks after input)
IDLE_WINDOW = 10.0      # seconds over which idle CPU is averaged
# Starts of one profile, the first with its caches cold; the first paint under software GL spreads
# from under 100 ms to 2 s from start to start, so the median is of five.
STARTUP_RUNS = 5
FIRST_RUN_PROFILES = 3
STREAM_TOKENS = 20_000
BACK_TO_IDLE = 10.0     # % of a core, over 1 s: "back to idle" after a turn (the caret alone is below it)
MEMORY_REPLIES, MEMORY_TOKENS = 40, 3_000
MEMORY_GAP_MS = 300     # the pause after each reply
QUIET = 30.0            # seconds the chat stays quiet after the replies
HISTORY_MESSAGES, HISTORY_OPENS = 2_000, 5
SEARCH_RUNS, SEARCH_QUERY = 20, "notes again"   # enough runs for the 90th percentile to mean something
HISTORY_REQUESTS = 10
RESTART_RUNS = 3        # one kill per start: the shell's first restart after a crash waits 1 s, later ones longer
DAEMON_STARTED = r"^\[shell\] quord started \(pid=(\d+),"
DAEMON_LISTENING = r"^\[quord\] .* listening on 127\.0\.0\.1:9410$"


def ms(seconds):
    return "—" if seconds is None else f"{seconds * 1000:.0f} ms"


def spread(values_ms, goal_ms=100):
    """Median, 90th percentile and the share under the goal of times in milliseconds: a median alone
    hides the slow tail a user meets every few searches."""
    if not values_ms:
        return "—"
    p90 = statistics.quantiles(values_ms, n=10, method="inclusive")[-1] if len(values_ms) > 1 else values_ms[0]
    under = sum(v < goal_ms for v in values_ms) / len(values_ms) * 100
    return f"median {median(values_ms):.0f} ms, p90 {p90:.0f} ms, {under:.0f} % under {goal_ms} ms"


def pct(value):
    return "—" if value is None else f"{value:.1f} %"


def mib(value):
    return "—" if value is None else f"{value:.0f} MiB"


class Bench:
    def __init__(self, build, work, out):
        self.build, self.work, self.out = build, work, out
        self.rows = []
        self.raw = {}
        self.notes = []
        self.bare = None
        self.bare_window = None
        self.draws_watcher = None

    def row(self, figure, goal, app, bare="", chromium=""):
        self.rows.append((figure, goal, app, bare, chromium))
        print(f"  {figure}: app {app}" + (f" | bare window {bare}" if bare else "")
              + (f" | chromium {chromium}" if chromium else "") + f" | goal {goal}", flush=True)

    def note(self, text):
        self.notes.append(text)
        print(f"  note: {text}", flush=True)

    def sandbox(self, name, agents, groups=()):
        sandbox = make_sandbox(self.work / name, self.build)
        seed_agents(sandbox, agents, groups)
        return sandbox

    def focus_target(self):
        """The bare window, parked beside the app's: the other window that takes the focus."""
        if self.bare is None:
            self.bare = BareWindow(self.work, desktop_env(self.work / "bare-home"))
            self.bare_load = [self.bare.start()]
            self.bare_window = self.bare.park()
        return self.bare_window

    def start(self, sandbox, bench, daemon=True):
        wait_until(port_is_free, 30, "port 9410 to be free")
        self.focus_target()  # before the app, so that the app's window maps beside it
        if self.draws_watcher is None:
            self.draws_watcher = build_draws_watcher(self.work)
        run = AppRun(sandbox, self.work, bench)
        try:
            run.app_window = run.window()
            run.watch_draws(self.draws_watcher, run.app_window)
            run.loaded_at = run.wait_started(daemon=daemon)
            focus(run.app_window)
        except BaseException:
            run.stop()  # a shell left running would take every later start as its second instance
            raise
        return run

    def idle(self, run, name):
        """Idle CPU over IDLE_WINDOW after SETTLE, with the app's window focused and then with the
        bare window focused instead; memory and a screenshot at the idle point."""
        focus(run.app_window)
        a, b = quiet_window(SETTLE)
        shot = screenshot(self.out / f"{name}-idle.png")
        pss = run.pss_mib()
        focus(self.focus_target())
        c, d = quiet_window(2.0)
        focus(run.app_window)
        return {
            "focused": run.sampler.percent("app", a, b), "unfocused": run.sampler.percent("app", c, d),
            "daemon": run.sampler.percent("daemon", a, d), "pss": pss, "shot": str(shot),
            "windows": [a, b, c, d],
        }

    # ------------------------------------------------------------ scenarios

    def scenario_bare(self):
        self.focus_target()
        loads = list(self.bare_load)
        for _ in range(STARTUP_RUNS - 1):
            extra = BareWindow(self.work, desktop_env(self.work / "bare-home"))
            try:
                loads.append(extra.start())
            finally:
                extra.stop()
        focus(self.bare_window)
        a, b = quiet_window(SETTLE)
        self.bare_figures = {"load": median(loads), "loads": loads, "idle": self.bare.sampler.percent("bare", a, b),
                             "pss": self.bare.pss_mib()}
        self.raw["bare"] = self.bare_figures
        print(f"  bare window: load {ms(median(loads))} (runs {', '.join(ms(x) for x in loads)}), "
              f"idle {pct(self.bare_figures['idle'])}, PSS {mib(self.bare_figures['pss'])}", flush=True)

    def scenario_startup(self):
        sandbox = self.sandbox("startup", [BENCH_AGENT])
        runs, idle, focus_log = [], None, None
        # The last start stays up for the idle windows; its page loads once more afterwards to
        # report where it saw the focus go (see app_page.js).
        reload_after = (SETTLE + IDLE_WINDOW + 2.0 + IDLE_WINDOW + 12.0) * 1000
        for i in range(STARTUP_RUNS):
            last = i == STARTUP_RUNS - 1
            run = self.start(sandbox, {"scenario": "startup", "origins": ORIGINS, "watchAfterMs": 1500,
                                       "reloadAfterMs": reload_after if last else 0})
            try:
                result = run.next_result()
                if result["states"][-1]["kind"] != "main":
                    raise RuntimeError(f"the first screen is {result['states'][-1]['kind']}, not the agent list; "
                                       "the shell said:\n" + "\n".join(run.shell.output()[-20:]))
                runs.append(startup_figures(run, result))
                if last:
                    idle = self.idle(run, "startup")
                    again = run.next_result(timeout=reload_after / 1000 + 30)
                    if time.time() - 1.0 < idle["windows"][3]:
                        raise RuntimeError("the page loaded again before the idle windows were over")
                    focus_log = again.get("focusLog")
                    a, b, c, d = (t * 1000 for t in idle["windows"])
                    if any(a <= t <= b or c <= t <= d for _, t in focus_log):
                        raise RuntimeError(f"the focus changed inside an idle window: {focus_log}")
            finally:
                run.stop()
        self.raw["startup"] = {"runs": runs, "idle": idle, "focusLog": focus_log}
        for i, r in enumerate(runs, 1):
            print(f"  start {i}: window loaded {ms(r['loaded'])}, first real screen in the page {ms(r['first'])}, "
                  f"rendered {ms(r['rendered'])}, drawn in the window {ms(r['drawn'])}; what the page held: "
                  f"{r['timeline']}", flush=True)
        bare = getattr(self, "bare_figures", None)
        self.row(f"start-up: exec → main window loaded (median of {STARTUP_RUNS})", "—",
                 ms(median(r["loaded"] for r in runs)), bare=ms(bare["load"]) + " (its page loaded)" if bare else "")
        self.row(f"start-up: exec → first real screen in the page (median of {STARTUP_RUNS})", "—",
                 ms(median(r["first"] for r in runs)))
        self.row(f"start-up: exec → first real screen drawn in the window (median of {STARTUP_RUNS})", "< 1000 ms",
                 ms(median(r["drawn"] for r in runs)))
        self.row("start-up: wrong-state placeholders", "none", wrong_states(runs) or "none")
        saw = [kind for kind, _ in focus_log or []]
        if saw[:2] != ["blur", "focus"]:
            self.note(f"the page did not see the focus leave and come back as expected: {focus_log}")
        self.idle_rows("idle, empty chat on screen", idle)

    def scenario_firstrun(self):
        starts = {"first": [], "second": []}
        bare = {"first": [], "second": []}
        for profile in range(FIRST_RUN_PROFILES):
            sandbox = make_sandbox(self.work / f"firstrun-{profile}", self.build)
            for which in ("first", "second"):
                run = self.start(sandbox, {"scenario": "startup", "origins": ORIGINS, "watchAfterMs": 1500})
                try:
                    result = run.next_result()
                    if result["states"][-1]["kind"] != "onboarding":
                        raise RuntimeError(f"the first screen is {result['states'][-1]['kind']}, not onboarding; "
                                           "the shell said:\n" + "\n".join(run.shell.output()[-20:]))
                    figures = startup_figures(run, result)
                    figures["daemon"] = daemon_timeline(run)
                    starts[which].append(figures)
                    if profile == 0:
                        screenshot(self.out / f"firstrun-{which}.png")
                finally:
                    run.stop()
            home = self.work / f"firstrun-bare-home-{profile}"
            for which in ("first", "second"):
                window = BareWindow(self.work, desktop_env(home))
                try:
                    bare[which].append(window.start())
                finally:
                    window.stop()
        self.raw["firstrun"] = {"starts": starts, "bare": bare}
        for which, runs in starts.items():
            for i, r in enumerate(runs, 1):
                print(f"  {which} start of profile {i}: window loaded {ms(r['loaded'])}, first real screen in the page "
                      f"{ms(r['first'])}, drawn {ms(r['drawn'])}; daemon {r['daemon']}; what the page held: "
                      f"{r['timeline']}", flush=True)
            self.row(f"start-up, new user: exec → onboarding drawn, {which} start of a fresh profile "
                     f"(median of {FIRST_RUN_PROFILES})", "< 1500 ms" if which == "first" else "—",
                     ms(median(r["drawn"] for r in runs)), bare=ms(median(bare[which])) + " (its page loaded)")
            self.row(f"start-up, new user: exec → main window loaded, {which} start (median of {FIRST_RUN_PROFILES})",
                     "—", ms(median(r["loaded"] for r in runs)))
        self.row("start-up, new user: wrong-state placeholders", "none", wrong_states(starts["first"] + starts["second"]) or "none")

    def idle_rows(self, what, idle, goal="< 1 %"):
        bare = getattr(self, "bare_figures", None)
        self.row(f"{what}, focused (CPU of the app)", goal, pct(idle["focused"]),
                 bare=pct(bare["idle"]) + " (static page)" if bare else "")
        self.row(f"{what}, unfocused (CPU of the app)", "< 1 %", pct(idle["unfocused"]))
        self.row(f"{what}: daemon CPU / app PSS", "—", f"{pct(idle['daemon'])} / {mib(idle['pss'])}",
                 bare=mib(bare["pss"]) if bare else "")
        print(f"  screenshot at the idle point: {idle['shot']}", flush=True)

    def scenario_screens(self):
        screens = (
            ("onboarding", "onboarding (no agents yet)", [], ()),
            ("recovery", "the recovery screen (the daemon cannot start)", [], ()),
            ("settings", "the settings window", [BENCH_AGENT], ()),
            ("room", "a group's room", [BENCH_AGENT, LEDGER_AGENT],
             ({"name": "Standup", "members": [BENCH_AGENT["slug"], LEDGER_AGENT["slug"]]},)),
            # Not idle: the agent is at work and says so with its pulses and spinners; the page
            # itself has nothing new to show. No goal while focused, the unfocused one stands.
            ("working", "an agent's chat while it works on a long step", [BENCH_AGENT], ()),
            ("working-settings", "the settings window over an agent at work", [BENCH_AGENT], ()),
        )
        figures = {}
        # BENCH_SCREENS=working,room measures only the screens it names.
        only = [name for name in os.environ.get("BENCH_SCREENS", "").split(",") if name]
        for screen, label, agents, groups in [s for s in screens if not only or s[0] in only]:
            sandbox = self.sandbox(f"screen-{screen}", agents, groups)
            if screen == "recovery":
                break_daemon(sandbox)
            run = self.start(sandbox, {"scenario": "screen", "origins": ORIGINS, "screen": screen,
                                       "agent": BENCH_AGENT["slug"]},
                             daemon=screen != "recovery")
            try:
                page = run.next_result(timeout=120)
                idle = self.idle(run, f"screen-{screen}")
            finally:
                run.stop()
            figures[screen] = {"page": page, "idle": idle}
            self.idle_rows(f"idle on {label}", idle, goal="—" if screen.startswith("working") else "< 1 %")
        self.raw["screens"] = figures

    def stream_start(self, sandbox, agent, idle):
        """One start of the app that streams a STREAM_TOKENS reply into the empty chat of `agent`; with
        `idle`, the idle figures after the reply too."""
        run = self.start(sandbox, {"scenario": "stream", "origins": ORIGINS, "agent": agent["slug"],
                                   "settleMs": 3000, "tokens": STREAM_TOKENS, "streamTimeoutMs": 180_000})
        watch = TurnWatch(9410, run.daemon_token(), agent["slug"])
        try:
            page = run.next_result(timeout=240)
            wait_until(lambda: watch.ended, 30, "the daemon to report the turn's end")
            watch.stop()
            turn_end = watch.ended[0][0]
            sent = page["sentAt"] / 1000
            # CPU is followed as far on both starts: to the end of the focused idle window.
            if idle:
                idle_figures = self.idle(run, "reply")
                quiet_until = idle_figures["windows"][1]
            else:
                idle_figures = None
                time.sleep(SETTLE + IDLE_WINDOW)
                quiet_until = time.time()
            settle = run.sampler.settled_until("app", turn_end, quiet_until, BACK_TO_IDLE)
            busy_end = turn_end + settle if settle is not None else None
            draws = [d / 1000 for d in run.draw_times()]
            streamed = [d for d in draws if sent <= d <= turn_end]
            figures = {
                "draws": {"whileStreaming": len(streamed),
                          "longestGapWhileStreaming": max((b - a for a, b in zip([sent] + streamed, streamed + [turn_end])), default=None),
                          "perSecondAfterTurn": [sum(1 for d in draws if turn_end + i <= d < turn_end + i + 1) for i in range(8)]},
                "page": page, "turn": turn_end - sent, "firstPiece": page["firstPieceAt"] / 1000 - sent if page["firstPieceAt"] else None,
                "pageDoneAfterTurn": page["doneAt"] / 1000 - turn_end if page["doneAt"] else None,
                "backToIdle": settle, "busy": busy_end - sent if busy_end else None,
                "appCpuSeconds": (run.sampler.percent("app", sent, busy_end) * (busy_end - sent) / 100) if busy_end else None,
                "daemonDuringTurn": run.sampler.percent("daemon", sent, turn_end), "idle": idle_figures,
            }
        finally:
            watch.stop()
            run.stop()
        if not (page["hasFocus"] and page["composerFocused"]):
            self.note(f"after the reply the page had focus {page['hasFocus']}, the message box {page['composerFocused']}")
        print(f"  turn at the daemon {ms(figures['turn'])}; first piece on screen after {ms(figures['firstPiece'])}; "
              f"the page saw the end {ms(figures['pageDoneAfterTurn'])} after the daemon; "
              f"main-thread tasks over 50 ms {page['mainThreadTasks']['over50']} (longest {page['mainThreadTasks']['longest']:.0f} ms, "
              f"each as ms after Enter+length: {' '.join(page['mainThreadTasks']['over50At'])}); "
              f"{page['frames']} frames, {page['frameGapsOver50']} gaps over 50 ms ({ms(page['timeInGapsOver50'] / 1000)} in them); "
              f"app CPU {figures['appCpuSeconds'] or 0:.1f} s; daemon {pct(figures['daemonDuringTurn'])} while it streamed; "
              f"the window drawn {figures['draws']['whileStreaming']} times while it streamed (longest wait "
              f"{ms(figures['draws']['longestGapWhileStreaming'])}), then each second after the turn's end "
              f"{figures['draws']['perSecondAfterTurn']}", flush=True)
        return figures

    def scenario_stream(self):
        # Two starts of one profile. On the first, the GL driver compiles the shaders the streaming
        # window needs, as on the first start after an install (software GL keeps them in the user's
        # cache); the second start, which opens on the first one's chat as a user's would, streams
        # into the other agent's chat and gives the figures of the rows.
        sandbox = self.sandbox("stream", [BENCH_AGENT, SCRIBE_AGENT])
        first = self.stream_start(sandbox, BENCH_AGENT, idle=False)
        figures = self.stream_start(sandbox, SCRIBE_AGENT, idle=True)
        figures["firstStart"] = first
        figures["bare"] = self.bare_stream(1, STREAM_TOKENS, probe=True)
        self.raw["stream"] = figures
        self.stream_figures = figures

    def scenario_memory(self):
        sandbox = self.sandbox("memory", [BENCH_AGENT])
        run = self.start(sandbox, {"scenario": "memory", "origins": ORIGINS, "agent": BENCH_AGENT["slug"],
                                   "settleMs": 5000, "replies": MEMORY_REPLIES, "tokens": MEMORY_TOKENS, "gapMs": MEMORY_GAP_MS,
                                   "streamTimeoutMs": 120_000})
        pss = ValueSampler(run.pss_mib, 1.0)
        try:
            page = run.next_result(timeout=900)
            time.sleep(QUIET + 1)
            before = pss.before(page["firstSendAt"] / 1000)
            done = page["lastDoneAt"] / 1000
            # The end of the tenth reply, from the page's turn times and the pause after each.
            tenth = page["firstSendAt"] / 1000 + sum(page["turns"][:10]) / 1000 + 10 * MEMORY_GAP_MS / 1000
            first = page["firstSendAt"] / 1000 + page["turns"][0] / 1000 + MEMORY_GAP_MS / 1000
            figures = {"before": before, "after": pss.after(done), "after1": pss.after(first), "after10": pss.after(tenth),
                       "quiet10": pss.after(done + 10),
                       "quiet30": pss.after(done + QUIET), "peak": max(v for _, v in pss.samples),
                       "turns": page["turns"], "messages": page["messages"]}
        finally:
            pss.stop()
            run.stop()
        bare = self.bare_stream(MEMORY_REPLIES, MEMORY_TOKENS, quiet=QUIET)
        figures["bare"] = bare
        self.raw["memory"] = figures
        print(f"  {MEMORY_REPLIES} replies took {sum(figures['turns']) / 1000:.0f} s (median {median(figures['turns']):.0f} ms each); "
              f"PSS {mib(figures['before'])} before, {mib(figures['after'])} after, {mib(figures['quiet10'])} 10 s later, "
              f"{mib(figures['quiet30'])} {QUIET:.0f} s later (peak {mib(figures['peak'])}); the first reply "
              f"{figures['after1'] - figures['before']:+.0f} MiB, the first ten {figures['after10'] - figures['before']:+.0f} MiB, "
              f"then {(figures['after'] - figures['after10']) / (MEMORY_REPLIES - 10):+.1f} MiB a reply",
              flush=True)
        print(f"  the bare window, the same pieces as plain text: PSS {mib(bare['before'])} before, {mib(bare['after'])} after, "
              f"{mib(bare['quiet'])} {QUIET:.0f} s later; the first reply {bare['after1'] - bare['before']:+.0f} MiB", flush=True)
        self.row(f"memory: PSS growth over {MEMORY_REPLIES} replies of {MEMORY_TOKENS:,} pieces", "≤ +60 MiB",
                 f"{figures['after'] - figures['before']:+.0f} MiB ({mib(figures['before'])} → {mib(figures['after'])})",
                 bare=f"{bare['after'] - bare['before']:+.0f} MiB ({mib(bare['before'])} → {mib(bare['after'])}; "
                      "the same pieces as plain text, the last 3 replies kept)")
        # The first reply in a fresh window also pays what the page fills once (code compiled,
        # shaders, fonts and caches warmed); what the chat's growth costs shows after it.
        self.row(f"memory: of it, the {MEMORY_REPLIES - 1} replies after the first", "—",
                 f"{figures['after'] - figures['after1']:+.0f} MiB ({mib(figures['after1'])} → {mib(figures['after'])})",
                 bare=f"{bare['after'] - bare['after1']:+.0f} MiB ({mib(bare['after1'])} → {mib(bare['after'])})")
        self.row(f"memory: {QUIET:.0f} s after the chat went quiet", "flat or lower",
                 f"{figures['quiet30'] - figures['after']:+.0f} MiB ({mib(figures['quiet30'])})",
                 bare=f"{bare['quiet'] - bare['after']:+.0f} MiB ({mib(bare['quiet'])})")

    def bare_stream(self, replies, pieces, probe=False, quiet=0.0):
        """The yardstick for the streaming and memory figures: the bare WebKitGTK window streaming
        as many replies and pieces as plain text into a scrolling column (bare_stream.html)."""
        page = self.work / "bare-stream.html"
        page.write_text((Path(__file__).parent / "bare_stream.html").read_text()
                        .replace("__REPLIES__", str(replies)).replace("__PIECES__", str(pieces))
                        .replace("__PROBE__", json.dumps(probe)))
        bare = BareWindow(self.work, desktop_env(self.work / "bare-stream-home"))
        bare.start(page)
        pss = ValueSampler(bare.pss_mib, 1.0)
        try:
            _, started = bare.process.arrival_of(r"^title streaming$", 30)
            _, first = bare.process.arrival_of(r"^title (first|done)", 120)
            match, done = bare.process.arrival_of(r"^title done (.*)$", 600)
            time.sleep(quiet + 1)
            return {"before": pss.before(started), "after1": pss.after(first), "after": pss.after(done),
                    "quiet": pss.after(done + quiet), "took": done - started, **json.loads(match.group(1))}
        finally:
            pss.stop()
            bare.stop()

    def history_sandbox(self, name):
        sandbox = self.sandbox(name, [BENCH_AGENT, LEDGER_AGENT])
        session, conversation = seed_desk_chat(sandbox.data, LEDGER_AGENT["slug"], HISTORY_MESSAGES)
        return sandbox, session, conversation

    def daemon_history_requests(self, sandbox, conversation):
        """The daemon's latest history page, as the interface asks for it: the first request after
        the daemon started (its history not yet read) and the median of the next ones."""
        path = (f"/agents/{LEDGER_AGENT['slug']}/lcm/conversations/{conversation}/messages"
                "?latest=true&limit=100&include_tools=true")
        times = []
        with own_daemon(sandbox) as (port, token):
            for _ in range(HISTORY_REQUESTS + 1):
                page, took = api(port, token, "GET", path)
                if len(page) != 100:
                    raise RuntimeError(f"the latest history page holds {len(page)} messages, not 100")
                times.append(took)
        return {"first": times[0], "median": median(times[1:])}

    def scenario_history(self):
        sandbox, session, conversation = self.history_sandbox("history")
        requests = self.daemon_history_requests(sandbox, conversation)
        run = self.start(sandbox, {"scenario": "history", "origins": ORIGINS, "agent": LEDGER_AGENT["slug"],
                                   "agentName": LEDGER_AGENT["name"], "other": BENCH_AGENT["slug"], "session": session, "marker": f"(#{HISTORY_MESSAGES})",
                                   "opens": HISTORY_OPENS, "settleMs": 1500})
        try:
            for _ in range(HISTORY_OPENS * 2 + 4):
                page = run.next_result(timeout=60)
                if page.get("done"):
                    break
            else:
                raise RuntimeError("the history scenario did not finish its opens")
        finally:
            run.stop()
        opens = page["runs"]
        figures = {"requests": requests, "opens": opens,
                   "visible": median((o["visibleAt"] - o["clickedAt"]) / 1000 for o in opens),
                   "painted": median((o["paintedAt"] - o["clickedAt"]) / 1000 for o in opens),
                   "request": median(o["historyRequestMs"] for o in opens)}
        self.raw["history"] = figures
        print(f"  opens: {', '.join(ms((o['visibleAt'] - o['clickedAt']) / 1000) for o in opens)} to the last message visible; "
              f"messages shown {opens[0]['shown']}; the history request inside the app (median) "
              f"{ms((figures['request'] or 0) / 1000)}", flush=True)
        self.history_figures = figures

    def scenario_search(self):
        """Ctrl+K and a query typed with real key presses into the window, as a user searches;
        beside it, in the same run and against the same daemon, the bare WebKitGTK window asking
        the same question from a text box (bare_search.html) and the daemon asked directly.
        BENCH_SEARCH_RUNS sets the number of runs; BENCH_SEARCH_STYLES names a JSON file of
        {variant: style sheet} whose variants take turns with the app as built, run by run, in
        the same window (to find what in the look costs the palette its frames)."""
        sandbox, _, _ = self.history_sandbox("search")
        # The bare window's page has no origin of its own ("null"); this daemon lets it ask.
        sandbox.env["QUORD_DEV_ORIGINS"] = "null"
        runs_n = int(os.environ.get("BENCH_SEARCH_RUNS", SEARCH_RUNS))
        styles_file = os.environ.get("BENCH_SEARCH_STYLES")
        styles = json.loads(Path(styles_file).read_text()) if styles_file else {}
        run = self.start(sandbox, {"scenario": "search", "origins": ORIGINS, "query": SEARCH_QUERY, "runs": runs_n,
                                   "styles": styles})
        bare = None
        try:
            token = run.daemon_token()
            bare, bare_window = self.bare_search_window(token)
            # The same size and place as the app's window: as much to draw.
            geometry = dict(line.strip().split(": ", 1) for line in
                            xdotool("getwindowgeometry", run.app_window).splitlines()[1:] if ": " in line)
            x, y = geometry["Position"].split(" ")[0].split(",")
            width, height = geometry["Geometry"].split("x")
            xdotool("windowsize", "--sync", bare_window, width, height)
            xdotool("windowmove", "--sync", bare_window, x, y)
            bare_draws = TimedProcess([str(self.draws_watcher), str(bare_window)], sandbox.env, "bare draws")
            bare_draws.wait_for("^watching$", 10)
            time.sleep(3)
            bare_runs = []
            for i in range(runs_n):
                activate(run.app_window)
                xdotool("key", "ctrl+k")
                time.sleep(0.8)
                xdotool("type", "--delay", "120", SEARCH_QUERY)
                time.sleep(2.0)
                xdotool("key", "Escape")
                time.sleep(1.0)
                activate(bare_window)
                xdotool("type", "--delay", "120", SEARCH_QUERY)
                match, _ = bare.process.arrival_of(r"^title run (.*)$", 30, nth=i)
                bare_runs.append(json.loads(match.group(1)))
                time.sleep(1.0)
                xdotool("key", "Escape")
                time.sleep(0.5)
            activate(run.app_window)
            page = run.next_result(timeout=60)
            direct = daemon_search_times(token, SEARCH_QUERY)
            bare_draw_times = [int(line.split()[1]) for line in bare_draws.output() if line.startswith("draw ")]
            stop_process(bare_draws)
        finally:
            if bare:
                bare.stop()
            run.stop()
        runs = page["runs"]
        app_draws = run.draw_times()
        for r in runs:
            r["drawn"] = next((d for d in app_draws if d >= r["answered"]), None)
        for r in bare_runs:
            r["drawn"] = next((d for d in bare_draw_times if d >= r["answered"]), None)
        self.raw["search"] = {"app": runs, "bare": bare_runs, "daemon": direct}
        self.print_search(runs, bare_runs, direct)

    def bare_search_window(self, token):
        page = self.work / "bare-search.html"
        page.write_text((Path(__file__).parent / "bare_search.html").read_text()
                        .replace("__QUERY__", json.dumps(SEARCH_QUERY))
                        .replace("__SEARCH__", json.dumps("http://127.0.0.1:9410/search"))
                        .replace("__TOKEN__", json.dumps(token)))
        bare = BareWindow(self.work, desktop_env(self.work / "bare-search-home"))
        bare.start(page)
        bare.process.arrival_of(r"^title ready$", 30)
        window = window_of(bare.process.pid)
        return bare, window

    def print_search(self, all_runs, bare_runs, direct):
        def each(values):
            values = [v for v in values if v is not None]
            return f"{ms(median(values) / 1000)} ({', '.join(f'{v:.0f}' for v in values)})" if values else "—"

        def drawn(rows):
            return [r["drawn"] - r["lastKey"] for r in rows if r["drawn"]]

        def typing_frames(rows):
            gaps = [g for r in rows for g in r["typingFrameGaps"]]
            return f"{ms(median(gaps) / 1000)} apart (median of {len(gaps)})" if gaps else "—"

        variants = {}
        for r in all_runs:
            variants.setdefault(r["variant"], []).append(r)
        # The figures are the app's as built; a variant's runs only get their line at the end.
        runs = variants.get("as built", [])
        print(f"  search palette: Ctrl+K to its box taking the keyboard {each(r['opened'] for r in runs)}; "
              f"{runs[0]['count']} results over a {HISTORY_MESSAGES:,}-message chat", flush=True)
        def steps(rows, sent, body):
            return {
                "key → request sent": [sent(r) - r["lastKey"] for r in rows if sent(r)],
                "request: sent → body read": [body(r) - sent(r) for r in rows if sent(r) and body(r)],
                "body read → answer in the document": [r["answered"] - body(r) for r in rows if body(r)],
                "the answer's style and layout": [r["laidOut"] - r["answered"] for r in rows],
                "→ the next frame starts": [r["frameStart"] - r["laidOut"] for r in rows],
                "the frame's work in the page": [r["frameEnd"] - r["frameStart"] for r in rows],
                "answer in the document → window drawn": [r["drawn"] - r["answered"] for r in rows if r["drawn"]],
                "key → window drawn": [r["drawn"] - r["lastKey"] for r in rows if r["drawn"]],
            }

        app_steps = steps(runs, lambda r: r["last"] and r["last"]["sent"], lambda r: r["last"] and r["last"]["body"])
        app_steps["key → input event"] = [r["input"] - r["lastKey"] for r in runs]
        app_steps["request: sent → headers"] = [r["last"]["headers"] - r["last"]["sent"] for r in runs if r["last"]]
        bare_steps = steps(bare_runs, lambda r: r["sent"], lambda r: r["body"])
        for name, values in app_steps.items():
            print(f"    app {name}: {each(values)}", flush=True)
        for name, values in bare_steps.items():
            print(f"    bare window {name}: {each(values)}", flush=True)
        for i, r in enumerate(runs, 1):
            print(f"    app run {i}: main-thread tasks over 8 ms after the last key (ms after it + length): "
                  f"{' '.join(f'{a}+{n}{k}' for a, n, k in r['tasks']) or 'none'} (f a frame, p the palette changed, "
                  f"o the page outside it, r a request's answer); requests while typing {len(r['earlier']) + 1}; "
                  f"changes outside the palette from 1 s before the last key (ms after it, records): "
                  f"{r['outsideChanges']}", flush=True)
        print(f"    the daemon asked directly: GET /search {ms(direct['get'])} (median of {direct['n']}), its preflight "
              f"{ms(direct['options'])}", flush=True)
        print(f"    app frames while the query was typed: {typing_frames(runs)}", flush=True)
        for name, rows in variants.items():
            if name != "as built":
                print(f"    variant {name!r}: last key → window drawn {spread(drawn(rows))}; frames while typing "
                      f"{typing_frames(rows)}; beside the app as built: {spread(drawn(runs))}, {typing_frames(runs)}",
                      flush=True)
        self.row(f"search: last key → results drawn in the window ({len(runs)} runs)", "< 100 ms",
                 spread(drawn(runs)),
                 bare=(f"{spread(drawn(bare_runs))} (the same request from a text box, plain DOM)"
                       if drawn(bare_runs) else ""))
        self.row(f"search: GET /search asked directly (median of {direct['n']})", "—", ms(direct["get"]))

    def scenario_restart(self):
        sandbox = self.sandbox("restart", [BENCH_AGENT])
        runs = []
        for _ in range(RESTART_RUNS):
            run = self.start(sandbox, {"scenario": "restart", "origins": ORIGINS, "agent": BENCH_AGENT["slug"],
                                       "backTimeoutMs": 60_000})
            try:
                runs.append(self.one_restart(run))
            finally:
                run.stop()
        self.raw["restart"] = runs
        for i, r in enumerate(runs, 1):
            print(f"  run {i}: after SIGKILL the page saw the chat drop in {ms(r['lost'])}, the notice in "
                  f"{ms(r['notice'])}; the new daemon started in {ms(r['started'])} and answered in {ms(r['listening'])}; "
                  f"the chat was connected again in {ms(r['back'])} (cold start of the daemon {ms(r['cold'])}); "
                  f"notice {r['page']['notice']!r}, start offered {r['page']['startOffered']}", flush=True)
        if any(r["page"]["startOffered"] or r["page"]["gatePanel"] for r in runs):
            self.note("while the daemon was away the chat offered to start the agent")
        self.row(f"restart: SIGKILL of the daemon → open chat reconnected (median of {RESTART_RUNS})", "< 3000 ms",
                 f"{ms(median(r['back'] for r in runs))} (new daemon answering {ms(median(r['listening'] for r in runs))}; "
                 f"cold start of the daemon {ms(median(r['cold'] for r in runs))})")
        self.row("restart: SIGKILL → engine notice shown", "—", ms(median(r["notice"] for r in runs if r["notice"] is not None)))

    def one_restart(self, run):
        """Kills the daemon the shell started once the page has the chat open; the figures from the
        kill, in seconds."""
        ready = run.next_result(timeout=60)
        if not ready.get("ready"):
            raise RuntimeError(f"the page did not get the chat open: {ready}")
        _, launched = run.shell.arrival_of(DAEMON_STARTED)
        _, answered = run.shell.arrival_of(DAEMON_LISTENING)
        time.sleep(1.0)  # the chat open and quiet
        pid = run.daemon_pid
        if parent_of(pid) != run.shell.pid:
            raise RuntimeError(f"process {pid} is not the daemon of this shell")
        killed = time.time()
        os.kill(pid, signal.SIGKILL)
        match, started = run.shell.arrival_of(DAEMON_STARTED, timeout=60, nth=1)
        run.daemon_pid = int(match.group(1))
        _, listening = run.shell.arrival_of(DAEMON_LISTENING, timeout=60, nth=1)
        page = run.next_result(timeout=90)
        if page.get("backAt") is None:
            raise RuntimeError(f"the chat did not connect again: {page}")
        since = lambda at: None if at is None else at / 1000 - killed  # noqa: E731  (page times are in ms)
        return {"cold": answered - launched, "started": started - killed, "listening": listening - killed,
                "lost": since(page["lostAt"]), "notice": since(page["noticeAt"]), "back": since(page["backAt"]),
                "page": page}

    def scenario_chromium(self):
        sandbox, session, _ = self.history_sandbox("chromium")
        config = {"dataDir": str(sandbox.data), "agent": BENCH_AGENT["slug"], "ledger": LEDGER_AGENT["slug"],
                  "ledgerName": LEDGER_AGENT["name"], "out": str(self.out),
                  "session": session, "marker": f"(#{HISTORY_MESSAGES})", "opens": HISTORY_OPENS,
                  "tokens": STREAM_TOKENS, "settleMs": SETTLE * 1000, "idleMs": IDLE_WINDOW * 1000,
                  "backToIdle": BACK_TO_IDLE}
        # Chromium serves the interface the window embeds: the build's prebuilt one, else ../out as
        # it is now (the window then embeds what ../out held when it was built).
        config["served"] = str(embedded_interface(self.build))
        served = (Path(config["served"]) / "index.html").stat().st_mtime
        embedded = (self.build / "testhooks-app" / "tamsel").stat().st_mtime
        if abs(served - embedded) > 120:
            self.note(f"Chromium runs the interface built {time.ctime(served)}, the window the one embedded "
                      f"{time.ctime(embedded)}: rebuild (make build) for a like-for-like comparison")
        # The daemon writes a fresh token; a stale one from the seeding would be read first.
        (sandbox.data / "auth" / "quord_token.json").unlink()
        wait_until(port_is_free, 30, "port 9410 to be free")
        node = subprocess.Popen(["node", str(Path(__file__).parent / "app_chromium.mjs"), json.dumps(config)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            stdout, stderr = node.communicate(timeout=600)
        except subprocess.TimeoutExpired:
            node.terminate()  # it stops its browser, daemon and server itself
            stdout, stderr = node.communicate(timeout=30)
        if node.returncode != 0:
            raise RuntimeError(f"the Chromium side failed:\n{stdout[-3000:]}\n{stderr[-3000:]}")
        self.chromium = json.loads(stdout.strip().splitlines()[-1])
        self.raw["chromium"] = self.chromium
        c = self.chromium
        print(f"  chromium: stream longest task {c['stream']['longTasks']['longest']:.0f} ms "
              f"({c['stream']['longTasks']['over50']} over 50 ms), longest frame gap {c['stream']['longestFrameGap']:.0f} ms, "
              f"turn at the daemon {ms(c['stream']['turn'])}, the page saw the end {ms(c['stream']['pageDoneAfterTurn'])} after it; "
              f"history opens {', '.join(f'{x:.0f}' for x in c['history']['opens'])} ms; renderer idle "
              f"{pct(c['idle']['renderer'])}", flush=True)

    # ------------------------------------------------------------ rows that set two sides together

    def compared_rows(self):
        c = getattr(self, "chromium", None)
        s = getattr(self, "stream_figures", None)
        if s:
            p = s["page"]
            tasks = p["mainThreadTasks"]
            bare = s["bare"]
            self.row(f"stream {STREAM_TOKENS:,} pieces: longest main-thread task (timer probe; long task in chromium)", "≤ 50 ms",
                     f"{tasks['longest']:.0f} ms ({tasks['over50']} over 50 ms)",
                     bare=f"{bare['tasks']['longest']:.0f} ms ({bare['tasks']['over50']} over 50 ms; the same pieces as plain text)",
                     chromium=(f"{c['stream']['longTasks']['longest']:.0f} ms long task "
                               f"({c['stream']['longTasks']['over50']} over 50 ms), probe "
                               f"{c['stream']['mainThreadTasks']['longest']:.0f} ms")
                     if c else "")
            self.row("stream: longest wait for a frame, from Enter", "—",
                     f"{p['longestFrameGap']:.0f} ms ({p['frameGapsOver50']} gaps over 50 ms)",
                     bare=f"{bare['frames']['longest']:.0f} ms ({bare['frames']['over50']} gaps over 50 ms)",
                     chromium=f"{c['stream']['longestFrameGap']:.0f} ms" if c else "")
            f = s["firstStart"]
            self.row("stream on the profile's first start (GL shaders compiled): longest task / longest wait for a frame", "—",
                     f"{f['page']['mainThreadTasks']['longest']:.0f} ms ({f['page']['mainThreadTasks']['over50']} over 50 ms) / "
                     f"{f['page']['longestFrameGap']:.0f} ms; back to idle {ms(f['backToIdle'])}")
            self.row("stream: app busy from Enter until back to idle (turn at the daemon)", "—",
                     f"{ms(s['busy'])} (turn {ms(s['turn'])})",
                     chromium=f"{ms(c['stream']['busy'])} (turn {ms(c['stream']['turn'])})" if c else "")
            self.row(f"stream: CPU back under {BACK_TO_IDLE:.0f} % after the turn's end, for good", "≤ 1000 ms", ms(s["backToIdle"]),
                     chromium=ms(c["stream"]["backToIdle"]) if c else "")
            self.idle_rows("idle after a reply, cursor in the message box", s["idle"])
        elif c:
            self.row("stream: longest long task (chromium)", "≤ 50 ms", "—", chromium=f"{c['stream']['longTasks']['longest']:.0f} ms")
        h = getattr(self, "history_figures", None)
        if h or c:
            self.row(f"open a {HISTORY_MESSAGES:,}-message chat → last message visible (median of {HISTORY_OPENS})", "< 250 ms",
                     ms(h["visible"]) if h else "—", chromium=f"{median(c['history']['opens']):.0f} ms" if c else "")
        if h:
            r = h["requests"]
            self.row("daemon: latest history page (first request / median of the next)", "< 20 ms",
                     f"{ms(r['first'])} / {ms(r['median'])}")
        if c:
            self.row("idle, empty chat on screen: Chromium renderer CPU (headless)", "—", "—",
                     chromium=f"{pct(c['idle']['renderer'])} (all of Chromium {pct(c['idle']['browser'])})")

    def report(self, load):
        self.compared_rows()
        order = ("start-up", "idle, empty", "idle on", "stream", "idle after", "memory", "open a", "daemon")
        rows = sorted(self.rows, key=lambda r: next((i for i, p in enumerate(order) if r[0].startswith(p)), len(order)))
        rows.insert(0, ("figure", "goal", "app", "bare window", "chromium"))
        width = max(len(r[0]) for r in rows)
        goal_width = max(len(r[1]) for r in rows)
        print(f"\n== Tamsel app benchmark: the real window (test-hooks build, WebKitGTK under Xvfb), load average {load}")
        for figure, goal, app, bare, chromium in rows:
            print(f"{figure.ljust(width)} | {goal.ljust(goal_width)} | {app}" + (f" | {bare or '—'}" if bare or chromium else "")
                  + (f" | {chromium}" if chromium else ""))
        for text in self.notes:
            print(f"note: {text}")
        (self.out / "results.json").write_text(json.dumps(self.raw, indent=1, default=str))
        print(f"raw results and screenshots: {self.out}")



def activate(window):
    """Raises `window` above the other and gives it the keyboard."""
    xdotool("windowraise", window)
    focus(window)


def daemon_search_times(token, query, n=20):
    """The daemon's own time for the palette's question, asked directly over one connection:
    the request (median) and its CORS preflight (median), in seconds."""
    connection = http.client.HTTPConnection("127.0.0.1", 9410, timeout=10)
    path = "/search?" + urllib.parse.urlencode({"q": query, "limit": 20})
    gets, options = [], []
    try:
        for _ in range(n):
            t = time.perf_counter()
            connection.request("OPTIONS", path, headers={"Origin": ORIGINS[0], "Access-Control-Request-Method": "GET",
                                                         "Access-Control-Request-Headers": "authorization"})
            connection.getresponse().read()
            options.append(time.perf_counter() - t)
            t = time.perf_counter()
            connection.request("GET", path, headers={"Authorization": f"Bearer {token}", "Origin": ORIGINS[0]})
            response = connection.getresponse()
            response.read()
            if response.status != 200:
                raise RuntimeError(f"GET /search answered {response.status}")
            gets.append(time.perf_counter() - t)
    finally:
        connection.close()
    return {"get": median(gets), "options": median(options), "n": n}


def startup_figures(run, page):
    """The start's figures from the page's states and frames and the X window's draws: a draw shows
    the last frame the page rendered before it, and so the state the page held at that frame."""
    exec_ms = run.exec_at * 1000
    states, frames = page["states"], page["frames"]

    def state_at(t):
        return next((s for s in states if s["at"] <= t < s["until"]), None)

    drawn = {}
    first_drawn = None
    for draw in run.draw_times():
        shown = [f for f in frames if f < draw]
        state = state_at(shown[-1]) if shown else None
        if state is None:
            continue
        drawn[id(state)] = drawn.get(id(state), 0) + 1
        if first_drawn is None and state["kind"] in FIRST_SCREENS:
            first_drawn = draw
    timeline, wrong = [], []
    for state in states:
        marks = state.get("wrong") or []
        label = state["kind"] + (f" ({', '.join(marks)})" if marks else "")
        timeline.append(f"{label} {state['at'] - exec_ms:.0f}–{state['until'] - exec_ms:.0f} ms, "
                        f"{state['frames']} frames, drawn {drawn.get(id(state), 0)}×")
        if marks:
            wrong.append((", ".join(marks), state["until"] - state["at"], drawn.get(id(state), 0)))
    return {"loaded": run.loaded_at - run.exec_at, "first": (page["firstAt"] - exec_ms) / 1000,
            "rendered": (page["paintedAt"] - exec_ms) / 1000,
            "drawn": (first_drawn - exec_ms) / 1000 if first_drawn else None,
            "timeline": "; ".join(timeline), "wrong": wrong, "page": page}


def daemon_timeline(run):
    """When the daemon the shell launched was started and when it listened, from exec."""
    lines = run.shell.output()
    started = next((i for i, line in enumerate(lines) if re.match(DAEMON_STARTED, line)), None)
    listening = next((i for i, line in enumerate(lines) if re.match(DAEMON_LISTENING, line)), None)
    at = run.shell.arrivals
    if started is None or listening is None:
        return "not seen"
    return (f"launched at {(at[started] - run.exec_at) * 1000:.0f} ms, listening at "
            f"{(at[listening] - run.exec_at) * 1000:.0f} ms")


def embedded_interface(build):
    """The interface export the build embeds: TAMSEL_PREBUILT_INTERFACE when it was configured
    with one, else ../out."""
    cache = build / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text().splitlines():
            if line.startswith("TAMSEL_PREBUILT_INTERFACE:") and line.split("=", 1)[1].strip():
                return Path(line.split("=", 1)[1].strip())
    return ROOT / "out"


def quiet_window(settle):
    """Waits `settle` seconds, then an idle window; its start and end (the samplers run meanwhile)."""
    time.sleep(settle)
    start = time.time()
    time.sleep(IDLE_WINDOW)
    end = time.time()
    time.sleep(0.3)  # a sample past the end
    return start, end


def wrong_states(runs):
    """Each wrong state: in how many starts the page held it and for how long, and in how many the
    window was drawn while it showed."""
    seen = {}
    for index, run in enumerate(runs):
        for label, lasted, draws in run["wrong"]:
            seen.setdefault(label, []).append((index, lasted, draws))
    return "; ".join(f"{label}: in the page in {len({i for i, _, _ in times})} of {len(runs)} starts "
                     f"({min(t for _, t, _ in times):.0f}–{max(t for _, t, _ in times):.0f} ms), on the screen in "
                     f"{len({i for i, _, d in times if d})} of them"
                     for label, times in seen.items())


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def main():
    build = Path(sys.argv[1]).resolve()
    chosen = sys.argv[2:] or list(SCENARIOS)
    unknown = [s for s in chosen if s not in SCENARIOS]
    if unknown:
        sys.exit(f"app bench: unknown scenario {', '.join(unknown)}; choose from {', '.join(SCENARIOS)}")
    for needed in (build / "testhooks-app" / "tamsel", build / "app" / "python" / "bin" / "python3"):
        if not needed.exists():
            sys.exit(f"app bench: no {needed}; build first (make build)")
    out = build / "bench-app"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    work = Path(tempfile.mkdtemp(prefix="tamsel-app-bench-"))
    bench = Bench(build, work, out)
    load = load_average()
    failed = []
    try:
        for name in SCENARIOS:
            if name not in chosen:
                continue
            print(f"-- {name}", flush=True)
            try:
                getattr(bench, f"scenario_{name}")()
            except Exception as error:  # one scenario's failure leaves the others' figures standing
                failed.append(name)
                print(f"  FAILED: {error}", flush=True)
        bench.report(f"{load} at the start, {load_average()} at the end")
    finally:
        if bench.bare:
            bench.bare.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        sys.exit(f"app bench: scenarios failed: {', '.join(failed)}")


if __name__ == "__main__":
    main()
