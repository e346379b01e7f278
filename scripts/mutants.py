#!/usr/bin/env python3
"""The mutation check of the connection: puts back, one at a time, faults the connection's code
once had (found by review or by the connection explorer), builds what the tests need, runs every
test meant to catch each one, and prints a table: the mutant, what it breaks, each test that
caught it with how long it ran until it failed, the tests it passed, or SURVIVED; and below it
each test's own strength (of the mutants it met, how many it caught).

The code under check: the connection's owner (src/tkx/src/vpn/owner), VPN control and the kill
switch (src/tkx/src/vpn/control), the tunnel back-ends (src/tkx/src/vpn/backends), the daemon
link's fence under the kill switch (src/tkx/src/daemon), the application's tray and quit
(src/tkx/src/app) and the sign-in page's notice; and the proof itself (the owner checker's model,
the explorer's judge, under tests/), whose mutants meet only the tests that check that proof. Each
mutant is a row of MUTANTS: the file, the exact text to replace and its replacement (one edit or
several), a line on what it breaks, and the tests that should catch it. Every mutant meets, in this order, the connection machine's test, the
owner's exhaustive checker (a mutant of the owner), its own tests, the connection explorer (its
kept sequences, then random ones for the explorer's budget) and the block monitors. Every one of
them runs, also after one caught it, so that the table tells each test's own strength;
--stop-at-first skips the rest after the first catch (quicker, but the table then says nothing of
the tests after it). --only-tests runs the named tests alone against each mutant (the checker
alone against the owner's mutants: --owner --only-tests vpn_connection_checker_test).

A test the table names that the build does not hold (not written yet, or renamed) is reported as
missing, in the run's head and in the row of each mutant meant for it; the mutant meets the rest.

A mutant whose text is not found exactly once is reported STALE (the code moved: bring the row up
to date), never skipped in silence. The mutants go into a copy of the tree (build-mutants/tree,
built in build-mutants/tree/build), never into the checkout: the copy is brought level with the
checkout as each run starts, and holds that state for the whole run (edits made meanwhile wait for
the next run). Each mutant is put back after its tests whatever happens (a build failure, a test
that hangs, Ctrl+C, SIGTERM); a run killed outright leaves only the copy changed, and the next run
puts it back as it starts.

Before the mutants, the same tests run on the untouched source (the baseline): a test that fails
there would "catch" every mutant, so it is left out of the mutants' runs and named at the end. A
random sequence of the explorer that breaks a rule but passes when the explorer replays it (shrunk)
proves nothing either: it does not count as a catch, nor as a baseline failure, and the mutant
goes on to the next test.

Exit status: 0 when every mutant was caught by the tests that pass on the untouched source; 1
when one survived, was stale or did not build, or a test was left out or missing; 2 when an
unknown mutant, or an unknown test in --only-tests, was named.

  scripts/mutants.py                       the whole table
  scripts/mutants.py NAME...               those mutants only
  scripts/mutants.py --list                the table, and whether each mutant's text is found
  scripts/mutants.py --explorer-seconds N  the explorer's random part runs N s (45, as in make test)
  scripts/mutants.py --stop-at-first       a mutant's tests end at the first that catches it
  scripts/mutants.py --only-tests T[,T...] those tests alone meet each mutant (a ctest name or name:filter)
  scripts/mutants.py --owner               the mutants of the owner (src/tkx/src/vpn/owner) only
  scripts/mutants.py --no-baseline         skip the run on the untouched source
  scripts/mutants.py --no-full-build       build only each test's program (a few VPN tests, quickly)

`make mutants` runs it (MUTANTS="NAME ...", EXPLORER_SECONDS=N, MUTANTS_ARGS="--only-tests ...").
"""

import argparse
import dataclasses
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

OWNER = "src/tkx/src/vpn/owner/"
CONTROL = "src/tkx/src/vpn/control/"
BACKENDS = "src/tkx/src/vpn/backends/"
PROOF = "tests/"
CHECKER_WORLD = "tests/vpn/checker/OwnerWorld.cpp"

# What every mutant meets: the machine's test first (about a second), then the mutant's own
# tests, then the explorer and the block monitors. A test is a ctest name, or "name:filter" to run
# the named gtest cases of it only.
MACHINE = "vpn_connection_machine_test"
# Every reachable state of the owner searched, each judged by the rules: every mutant of the owner
# meets it.
CHECKER = "vpn_connection_checker_test"
# The controller's and the back-ends' waits, each kind of work held while each kind of stop lands.
STOP_WAITS = "vpn_controller_stop_waits_test"
EXPLORER_KEPT = "vpn_connection_explorer_test:ConnectionExplorer.KeptSequences"
EXPLORER_RANDOM = "vpn_connection_explorer_test:ConnectionExplorer.RandomSequencesKeepTheRules"
BLOCK_MONITORS = ["e2e_block_monitor_test", "e2e_block_monitor_waits_test", "e2e_program_block_monitor_test"]
# What the explorer says of a failing random sequence whose shrunk form passed when replayed.
REPLAY_PASSED = "which passed on replay"


@dataclasses.dataclass
class Mutant:
    name: str
    breaks: str  # what the fault breaks, in a line
    file: str  # below the root
    edits: list  # [(exact text, replacement)], each text found exactly once
    tests: list = dataclasses.field(default_factory=list)  # the mutant's own tests


MUTANTS = [
    Mutant(
        "release-waits-for-engage",
        "A release waits for the engage's answer (no lift while a raise is on its way)",
        OWNER + "DaemonHold.cpp",
        [("if (raises > 0) return crossed ? std::nullopt : std::optional<HoldCall>(HoldCall::Lift);",
          "if (raises > 0) return std::nullopt;")],
        ["vpn_controller_meetings_test"],
    ),
    Mutant(
        "release-waits-for-question",
        "A release of a block known up waits for the answer to a question on its way (a slow answer keeps the "
        "traffic held after the kill switch was turned off)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("    if (b.askInFlight && s_.session != Session::Ended && !liftNeededAnyway) return;",
          "    if (b.askInFlight && s_.session != Session::Ended) return;")],
        [EXPLORER_KEPT],
    ),
    Mutant(
        "release-waits-for-stale-question",
        "A release waits for the answer to a question that requests on their way made stale (the release that "
        "settles a crossing of engage and release waits for a slow answer that tells nothing)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("                                                           b.hold.strayRaises > 0 || b.askOvertaken);",
          "                                                           b.hold.strayRaises > 0);")],
        [EXPLORER_KEPT],
    ),
    Mutant(
        "tunnel-before-engage-answered",
        "A tunnel is requested before the engage is answered (the block's confirmation ignored)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("    if (desire() == Desire::Raise && ", "    if (desire() == Desire::Raise && false && ")],
        ["vpn_controller_kill_switch_test", "vpn_connection_cycle_test"],
    ),
    Mutant(
        "tunnel-without-daemon-link",
        "A tunnel is requested on a block confirmed while the daemon's link is down (the daemon may have restarted)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("(!blockHeld() || !s_.daemonPresent)", "!blockHeld()")],
    ),
    Mutant(
        "tunnel-on-answer-read-before-release",
        "The daemon's \"it holds the block\", read before a release on its way landed, lets a tunnel go",
        OWNER + "ConnectionMachineSettle.cpp",
        [("            b.askOvertaken = !b.hold.quiet() || b.hold.crossed || b.hold.freshStrays();",
          "            b.askOvertaken = false;")],
    ),
    Mutant(
        "fence-ignores-link",
        "Under the kill switch a tunnel goes over any link, not only the one the block was confirmed on",
        "src/tkx/src/daemon/BlockFence.cpp",
        [("    if (block && now == block) return;", "    if (block) return;")],
        ["daemon_connection_test:Connection.UnderTheFenceATunnelGoesOnlyOverTheLinkTheBlockWasConfirmedOn"],
    ),
    Mutant(
        "fence-reads-answers-as-they-come",
        "A question's 'no' read after a later engage's yes undoes the block's confirmation: every tunnel is held back",
        "src/tkx/src/daemon/BlockFence.cpp",
        [("    if (ticket < lastAnswered_) return;\n", "")],
        ["daemon_connection_test:BlockFenceOrder.TheAnswerOfTheCallSentLastHolds"],
    ),
    Mutant(
        "link-tickets-answers-as-read",
        "The daemon link numbers a call about the block when its answer is read, not when it is sent: a question's "
        "late 'no' undoes a later engage's confirmation, an engage's late yes ties the block a later lift took down",
        "src/tkx/src/daemon/Tkxd.cpp",
        [("                if (aboutBlock)\n"
          "                    ticket = fence->ticket(role == BlockRole::Asks ? BlockFence::Call::Asks : BlockFence::Call::Moves);\n"
          "                std::function<void()> beforeSend;\n"
          "                if (role == BlockRole::MakesTunnel) beforeSend = [&] { fence->check(*connection); };\n"
          "                Reply reply = tkxd_call::callUnary<Reply>(connection, deadline, request, start, kind, beforeSend);\n",
          "                std::function<void()> beforeSend;\n"
          "                if (role == BlockRole::MakesTunnel) beforeSend = [&] { fence->check(*connection); };\n"
          "                Reply reply = tkxd_call::callUnary<Reply>(connection, deadline, request, start, kind, beforeSend);\n"
          "                if (aboutBlock)\n"
          "                    ticket = fence->ticket(role == BlockRole::Asks ? BlockFence::Call::Asks : BlockFence::Call::Moves);\n")],
        ["daemon_connection_test:Connection.TheFenceTakesTheAnswersInTheOrderTheirCallsWereSent"],
    ),
    Mutant(
        "fence-question-overtakes-move",
        "A question answered while an engage sent before it is on its way is taken: its 'no', read before the engage's "
        "yes, keeps that yes from counting, and every tunnel of the attempt is held back while the owner counts on the block",
        "src/tkx/src/daemon/BlockFence.cpp",
        [("    if (question) {", "    if (false && question) {")],
        ["daemon_connection_test:BlockFenceOrder.TheAnswerOfTheCallSentLastHolds",
         "daemon_connection_test:Connection.TheFenceTakesTheAnswersInTheOrderTheirCallsWereSent",
         "app_application_explorer_kept_test"],
    ),
    Mutant(
        "link-back-not-counted-anew",
        "A link that left ready and came back (a quick daemon restart) is taken for the link the block was confirmed on",
        "src/tkx/src/daemon/DaemonChannel.cpp",
        [("            if (!leftReady && countedOn == generation) return link;",
          "            if (countedOn == generation) return link;")],
        ["daemon_connection_test:Connection.UnderTheFenceATunnelGoesOnlyOverTheLinkTheBlockWasConfirmedOn"],
    ),
    Mutant(
        "release-sent-again-by-link",
        "The daemon link sends a release whose connection went once more and hands the second answer to the owner: "
        "the first, carried out late, lifts the block raised for the next attempt, which nobody confirms again",
        "src/tkx/src/daemon/Tkxd.cpp",
        [("tkxd_call::CallKind::Move, [] { return tkxd::DisableKillSwitchRequest(); },",
          "tkxd_call::CallKind::Question, [] { return tkxd::DisableKillSwitchRequest(); },")],
        ["daemon_call_assumptions_test", "daemon_connection_test:Connection.OnlyAQuestionIsRepeated",
         "vpn_controller_stop_waits_test:StopWaitsTunnelTest.TheOwnerHearsWhatTheCheckerAssumesOfACallWhoseLinkDropped",
         "e2e_block_monitor_test:*a_release_cut_off*"],
    ),
    Mutant(
        "leak-release-sent-again-by-link",
        "The daemon link sends DNS-leak protection's release once more when its connection went: the first, "
        "carried out late, takes the next connection's protection down under \"Connected\"",
        "src/tkx/src/daemon/Tkxd.cpp",
        [("tkxd_call::CallKind::Move, [] { return tkxd::DisableDnsLeakProtectionRequest(); },",
          "tkxd_call::CallKind::Question, [] { return tkxd::DisableDnsLeakProtectionRequest(); },")],
        ["daemon_call_assumptions_test", "daemon_connection_test:Connection.OnlyAQuestionIsRepeated",
         "vpn_controller_stop_waits_test:StopWaitsTunnelTest.TheOwnerHearsWhatTheCheckerAssumesOfACallWhoseLinkDropped"],
    ),
    Mutant(
        "stop-sent-again-by-link",
        "The daemon link sends the TLS tunnel core's stop once more when its connection went: the first, carried "
        "out late, takes down the tunnel a later attempt made",
        "src/tkx/src/daemon/Tkxd.cpp",
        [("tkxd_call::CallKind::Move, [] { return tkxd::StopVpnRequest(); },",
          "tkxd_call::CallKind::Question, [] { return tkxd::StopVpnRequest(); },")],
        ["daemon_call_assumptions_test", "daemon_connection_test:Connection.OnlyAQuestionIsRepeated",
         "vpn_controller_stop_waits_test:StopWaitsTunnelTest.TheOwnerHearsWhatTheCheckerAssumesOfACallWhoseLinkDropped"],
    ),
    Mutant(
        "fence-never-required",
        "VPN control never raises the fence: a tunnel request can be the first call to a restarted daemon without the block",
        CONTROL + "VpnController.cpp",
        [("        blockWanted = machine_.desire() == Desire::Raise;",
          "        blockWanted = false && machine_.desire() == Desire::Raise;")],
    ),
    Mutant(
        "reconnect-teardown-lifts-block",
        "A reconnect's teardown lets the block go for a moment (TearingDown wants no block)",
        OWNER + "ConnectionMachine.cpp",
        [("return phaseData<phases::TearingDown>().reconnect ? Desire::Raise : Desire::Lift;", "return Desire::Lift;")],
        ["vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "stop-in-reconnect-teardown-undone",
        "A stop during a reconnect's teardown is undone (the stop keeps the reconnect)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("            else phaseData<phases::TearingDown>().reconnect = false;\n", "")],
    ),
    Mutant(
        "teardown-skips-connect-under-way",
        "A teardown does not wait for a back-end connect under way (its tunnel is left running)",
        CONTROL + "VpnControllerConnect.cpp",
        [("if (!inFlight->waitIdle(kBackendConnectWait))", "if (!inFlight->idle())")],
        ["vpn_controller_meetings_test", STOP_WAITS],
    ),
    Mutant(
        "stop-keeps-pending-retry",
        "A stop does not cancel a pending retry, and the retry starts an attempt whatever the phase and wish",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("    if (s_.session == Session::Ended) return;  // the end has let everything go already\n"
          "    cancelRetry();\n",
          "    if (s_.session == Session::Ended) return;  // the end has let everything go already\n"),
         ("    phases::RetryWait* retry = std::get_if<phases::RetryWait>(&s_.at);\n"
          "    if (!retry || !retry->armed || token != retry->token) return;\n"
          "    retry->armed = false;\n"
          "    if (s_.wantConnected && s_.session == Session::Active) beginAttempt();",
          "    if (s_.session == Session::Active) beginAttempt();")],
        ["vpn_controller_connect_test"],
    ),
    Mutant(
        "relink-keeps-leak-hold",
        "DNS-leak protection is not asked for again after a daemon restart (the relink keeps its hold)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("    s_.block.hold.forget();\n    s_.leak.hold.forget();\n    send(SwitchCall::Ask);",
          "    s_.block.hold.forget();\n    send(SwitchCall::Ask);")],
        ["vpn_tunnel_controller_test"],
    ),
    Mutant(
        "leak-kept-after-sign-out",
        "DNS-leak protection is kept after a sign-out (signed out, the owner keeps whatever is held)",
        OWNER + "ConnectionMachine.cpp",
        [("    if (s_.session == Session::SignedOut) return Desire::Lift;\n    const bool keptAfterLoss",
          "    if (s_.session == Session::SignedOut) return Desire::Keep;\n    const bool keptAfterLoss")],
        ["vpn_tunnel_controller_test", STOP_WAITS],
    ),
    Mutant(
        "leak-kept-after-disconnect",
        "DNS-leak protection is kept after a Disconnect (the stop's teardown and the idle owner keep whatever is held)",
        OWNER + "ConnectionMachine.cpp",
        [("            return s_.startOpen ? Desire::Keep : Desire::Lift;\n        case Phase::Checking:",
          "            return Desire::Keep;\n        case Phase::Checking:"),
         ("            if (t.started) return Desire::Lift;",
          "            if (t.started) return t.reconnect ? Desire::Lift : Desire::Keep;")],
    ),
    Mutant(
        "kill-switch-on-ignored-in-attempt",
        "The kill switch turned on during an attempt is ignored by the owner (no engage until it is turned on again)",
        OWNER + "ConnectionMachineUser.cpp",
        [("    s_.killSwitchOn = e.on;", "    if (!e.on || !attemptUnderWay()) s_.killSwitchOn = e.on;")],
    ),
    Mutant(
        "false-engage-read-as-down",
        "An engage answered false is taken as \"the daemon holds nothing\" (a refused raise leaves Down)",
        OWNER + "DaemonHold.cpp",
        [("if (!ok) daemon = Holds::Unknown;", "if (!ok) daemon = call == HoldCall::Raise ? Holds::Down : Holds::Unknown;")],
        ["vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "refused-release-read-as-down",
        "A release is believed without confirmation (a refused lift leaves Down)",
        OWNER + "DaemonHold.cpp",
        [("if (!ok) daemon = Holds::Unknown;", "if (!ok) daemon = call == HoldCall::Lift ? Holds::Down : Holds::Unknown;")],
        ["vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "failed-engage-not-stray",
        "An engage whose call failed is taken as not carried out (it lands later, behind \"nothing held\")",
        OWNER + "DaemonHold.cpp",
        [("        if (failed) {\n            ++strayRaises;\n            liftedSinceStray = false;\n        }\n", "")],
    ),
    Mutant(
        "failed-release-not-stray",
        "A release whose call failed is taken as not carried out (it may take a later block down under a tunnel)",
        OWNER + "DaemonHold.cpp",
        [("        if (failed) ++strayLifts;\n", "")],
    ),
    Mutant(
        "failed-leak-request-not-stray",
        "A DNS-leak request whose call failed is read as refused (it may still land, or take protection down later)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("l.hold.answered(call, e.ok, e.failed);", "l.hold.answered(call, e.ok);")],
    ),
    Mutant(
        "stray-wait-keeps-belief",
        "Once the stray wait passed, what the daemon was last told to hold is believed (a stray may have changed it)",
        OWNER + "DaemonHold.cpp",
        [("    if (!kept) daemon = Holds::Unknown;\n", "")],
    ),
    Mutant(
        "release-retry-fixed-pace",
        "A refused release is asked again at one fixed pace (the refusals in a row not passed on)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("want == Desire::Lift ? hold.refusedLifts : 0", "want == Desire::Lift ? 1 : 0")],
        ["vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "start-check-ignores-stop",
        "A stop during the start's check is undone (its answer takes over the tunnel whatever the user did)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("const bool wanted = s_.session == Session::Active && !check.takesDown && (s_.wantConnected || s_.startOpen);",
          "const bool wanted = s_.session == Session::Active && !check.takesDown;")],
        ["vpn_controller_connect_test"],
    ),
    Mutant(
        "stop-in-check-keeps-start-block",
        "A stop during the start's check keeps the block kept for the start until the check is answered",
        OWNER + "ConnectionMachine.cpp",
        [("return s_.startOpen && !phaseData<phases::Checking>().takesDown ? Desire::Keep : Desire::Lift;",
          "return Desire::Keep;")],
    ),
    Mutant(
        "attach-not-counted",
        "A sign-out during the attach is not waited for (the attach does not count as a connect under way)",
        CONTROL + "VpnControllerConnect.cpp",
        [("    startBackendWork(attempt, [attempt, backend](std::shared_ptr<VpnController> self, std::uint64_t) {\n"
          "        Weak weak = self;",
          "    startBackendWork(attempt, [attempt, backend](std::shared_ptr<VpnController> self, std::uint64_t t) {\n"
          "        self->backendConnects_->end(t);\n        Weak weak = self;")],
        ["vpn_controller_meetings_test"],
    ),
    Mutant(
        "connect-skips-earlier-connect",
        "A new attempt's connect does not wait for an earlier connect or attach of the same back-end (two tunnels)",
        CONTROL + "VpnControllerConnect.cpp",
        [("if (!inFlight->waitBefore(ticket, kBackendConnectWait))",
          "if (!inFlight->waitBefore(ticket, std::chrono::milliseconds(0)))")],
        [STOP_WAITS],
    ),
    Mutant(
        "look-keeps-controller",
        "The start's look keeps the controller while it asks: the end waits for nothing, and the tunnel found is attached to after it (its DisableRouteSplit and DNS-leak request reach the daemon after the end)",
        CONTROL + "VpnControllerConnect.cpp",
        [("            TunnelLook look;\n"
          "            if (auto self = weak.lock()) look = self->tunnelLook();\n"
          "            else return rx::observable<>::empty<bool>();",
          "            auto self = weak.lock();\n"
          "            if (!self) return rx::observable<>::empty<bool>();\n"
          "            TunnelLook look = self->tunnelLook();")],
        [STOP_WAITS],
    ),
    Mutant(
        "connect-wait-keeps-controller",
        "A new attempt's connect keeps the controller while it waits for an earlier connect: the end comes only after that wait",
        CONTROL + "VpnControllerConnect.cpp",
        [("        Weak weak = self;\n        self.reset();\n        if (!inFlight->waitBefore(",
          "        Weak weak = self;\n        if (!inFlight->waitBefore(")],
        [STOP_WAITS],
    ),
    Mutant(
        "queued-request-outside-gate",
        "The route split's and split tunnelling's queued requests go out outside the request gate: the end does not wait for the one on its way",
        CONTROL + "VpnControllerRouteSplit.cpp",
        [("        if (!gate->enter()) return;\n        struct Leave {\n            RequestGate& gate;\n"
          "            ~Leave() { gate.leave(); }\n        } leave{*gate};\n",
          "")],
        [STOP_WAITS],
    ),
    Mutant(
        "start-counts-only-up",
        "The start's check counts only a tunnel that is up, not one an ended program was still making",
        CONTROL + "VpnControllerConnect.cpp",
        [("for (const bool started : {false, true}) {", "for (const bool started : {false}) {")],
        [STOP_WAITS],
    ),
    Mutant(
        "wireguard-marker-outside-install",
        "WireGuard's local-network marker goes on a thread of its own, outside the install (it can reach the daemon after the stop)",
        BACKENDS + "WireguardService.cpp",
        [("                command = marker.concat(tunnelServiceCommand(TunnelServiceInstall));",
          "                marker.subscribe_on(setup_.worker).subscribe([](const TaskStatusPack&) {}, [](rx::error_ptr) {});\n"
          "                command = tunnelServiceCommand(TunnelServiceInstall);")],
        [STOP_WAITS],
    ),
    Mutant(
        "wireguard-tool-outside-gate",
        "WireGuard's tool run after connecting reaches the daemon after the end (it does not enter the request gate)",
        BACKENDS + "Wireguard.cpp",
        [("    if (!active_ || !requests_->enter()) return;\n    rx::composite_subscription run;",
          "    if (!active_) return;\n    rx::composite_subscription run;"),
         ("        .subscribe_on(setup_.worker)\n        .finally([requests = requests_] { requests->leave(); })\n"
          "        .subscribe(\n            run, [](const TaskStatusPack&) {}, dropError(\"Wireguard: the tunnel tool\"));",
          "        .subscribe_on(setup_.worker)\n"
          "        .subscribe(\n            run, [](const TaskStatusPack&) {}, dropError(\"Wireguard: the tunnel tool\"));")],
        ["vpn_tunnel_wireguard_test", STOP_WAITS],
    ),
    Mutant(
        "wireguard-stale-poll-reported",
        "A WireGuard poll of an earlier attempt answered after the next connect reports the new tunnel as the old "
        "attempt's and ends its polls (the connection stays 'Connecting' with the tunnel up)",
        BACKENDS + "Wireguard.cpp",
        [("    if (attempt != attempt_) return;\n    const PROTOCOL_STATUS v = parseTunnelState(pack);",
          "    const PROTOCOL_STATUS v = parseTunnelState(pack);")],
        ["vpn_tunnel_wireguard_test", EXPLORER_KEPT],
    ),
    Mutant(
        "attach-makes-tunnel",
        "An attach falls back to making a new tunnel when none runs (WireGuard)",
        BACKENDS + "Wireguard.cpp",
        [("return rx::observable<>::error<bool>(std::runtime_error(\"the running tunnel is gone\"));",
          "return connect(config, server, location, preset, false, attempt);")],
        ["vpn_tunnel_wireguard_test", "vpn_controller_connect_test"],
    ),
    Mutant(
        "wireguard-disconnect-skips-requests",
        "A WireGuard poll or tool run reaches the daemon after the disconnect (the disconnect does not wait for them)",
        BACKENDS + "Wireguard.cpp",
        [("if (!requests->close(kRequestWait))", "if (!requests->close(std::chrono::milliseconds(0)))")],
        ["vpn_tunnel_wireguard_test"],
    ),
    Mutant(
        "wireguard-poll-outside-gate",
        "A WireGuard poll reaches the daemon after the disconnect (the poll does not enter the request gate)",
        BACKENDS + "Wireguard.cpp",
        [("    if (!requests_->enter()) {\n        pollTimer_.stop();", "    if (false) {\n        pollTimer_.stop();")],
        ["vpn_tunnel_wireguard_test"],
    ),
    Mutant(
        "xray-disconnect-skips-requests",
        "A TLS Plus status request reaches the daemon after the disconnect (the disconnect does not wait for it)",
        BACKENDS + "Xray.cpp",
        [("if (!requests_->close(kRequestWait))", "if (!requests_->close(std::chrono::milliseconds(0)))")],
        ["vpn_tunnel_xray_test"],
    ),
    Mutant(
        "xray-poll-outside-gate",
        "A TLS Plus status request reaches the daemon after the disconnect (the poll does not enter the request gate)",
        BACKENDS + "Xray.cpp",
        [("        ask = requests->enter();", "        ask = true;")],
        ["vpn_tunnel_xray_test"],
    ),
    Mutant(
        "earlier-tunnel-report-taken",
        "A report about an earlier tunnel is taken for the current one (the attempt's number ignored)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("const bool current = e.pack.attempt == s_.attempt;", "const bool current = true;")],
        ["vpn_controller_status_test"],
    ),
    Mutant(
        "release-sent-again",
        "Requests are sent again without a reason (a release goes out while one is on its way)",
        OWNER + "DaemonHold.cpp",
        [("            if (lifts > 0) return std::nullopt;\n", "")],
        ["vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "release-nobody-needs-at-connected",
        "A release goes out at every Connected with the kill switch off, also when the daemon holds no block",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("if (s_.block.hold.next(Desire::Lift)) send(SwitchCall::Connected);",
          "if (!s_.killSwitchOn || s_.block.hold.next(Desire::Lift)) send(SwitchCall::Connected);")],
        ["vpn_controller_status_test"],
    ),
    Mutant(
        "no-release-past-engage-after-stray",
        "After a stray wait the release waits for an engage on its way (whose answer may never come)",
        OWNER + "DaemonHold.cpp",
        [("            if (raises > 0 && crossed && !liftPastRaise) return HoldCall::Lift;\n", "")],
    ),
    Mutant(
        "end-skips-last-release",
        "The end sends no release behind a crossing or a stray engage (the block may stay up after the program)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("    if (!call && ending_ && !b.hold.released() &&\n"
          "        (b.hold.lifts == 0 || b.hold.crossed || !b.hold.liftedSinceStray || b.hold.liftAfterAnswer)) {\n",
          "    if (false) {\n")],
    ),
    Mutant(
        "end-no-release-behind-crossing",
        "The end sends no release behind an engage and a release that crossed on their way (the daemon takes the "
        "engage last and the quit's wait runs out: the block stays after the program)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("(b.hold.lifts == 0 || b.hold.crossed || !b.hold.liftedSinceStray || b.hold.liftAfterAnswer)",
          "(b.hold.lifts == 0 || !b.hold.liftedSinceStray || b.hold.liftAfterAnswer)")],
        [MACHINE + ":Machine.TheEndReleasesBehindARaiseAndAReleaseThatCrossed"],
    ),
    Mutant(
        "end-no-leak-release-behind-crossing",
        "The end sends no DNS-leak release behind a raise and a release that crossed on their way (the daemon took the "
        "release, then the raise, and DNS-leak protection outlived the program with no tunnel)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("(l.hold.lifts == 0 || l.hold.crossed || !l.hold.liftedSinceStray || l.hold.liftAfterAnswer)",
          "(l.hold.lifts == 0 || !l.hold.liftedSinceStray || l.hold.liftAfterAnswer)")],
        [MACHINE + ":Machine.TheEndReleasesBehindARaiseAndAReleaseThatCrossed"],
    ),
    Mutant(
        "end-release-waits-for-answer-behind-stray",
        "At the end, a release on its way while an engage that failed may land is followed by one more only after its "
        "answer (which the quit may never hear: the engage lands behind it and the block stays)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("(b.hold.lifts == 0 || b.hold.crossed || !b.hold.liftedSinceStray || b.hold.liftAfterAnswer)",
          "(b.hold.lifts == 0 || b.hold.crossed || !b.hold.liftedSinceStray)")],
    ),
    Mutant(
        "end-keeps-phase",
        "The end leaves the attempt's phase as it was (a tunnel waiting for its block is asked for as the program ends)",
        OWNER + "ConnectionMachineUser.cpp",
        [("    // block goes first, and DNS-leak protection that was let go already or kept only for a loss.\n"
          "    s_.at = phases::Idle{};\n",
          "    // block goes first, and DNS-leak protection that was let go already or kept only for a loss.\n")],
    ),
    Mutant(
        "leak-never-raised",
        "DNS-leak protection is never asked for while connected",
        OWNER + "ConnectionMachine.cpp",
        [("return s_.leak.delayDone && !s_.checkingTunnels ? Desire::Raise : Desire::Keep;", "return Desire::Keep;")],
        ["vpn_tunnel_controller_test"],
    ),
    Mutant(
        "reconnect-cancels-leak-delay",
        "A reconnect waiting for its block cancels the old tunnel's DNS-leak delay (shown Connected without protection)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("    ++s_.attempt;\n    s_.at = t;", "    ++s_.attempt;\n    cancelLeakDelay();\n    s_.at = t;")],
        ["vpn_tunnel_controller_test"],
    ),
    Mutant(
        "no-block-after-loss",
        "No block after a loss (a lost connection keeps whatever is up)",
        OWNER + "ConnectionMachine.cpp",
        [("        case Phase::Lost:\n        case Phase::RetryWait:\n            return Desire::Raise;",
          "        case Phase::RetryWait:\n            return Desire::Raise;\n        case Phase::Lost:\n"
          "            return Desire::Keep;")],
        ["vpn_connection_machine_test", "vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "half-made-tunnel-shown-up",
        "A tunnel found half made at the start is taken as up (shown CONNECTED before its handshake)",
        OWNER + "ConnectionMachineUser.cpp",
        [("if (found == Found::Up) enterConnected();", "if (found != Found::None) enterConnected();")],
        ["vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "loss-not-told",
        "A loss is not told (the page never hears \"reconnecting\")",
        OWNER + "ConnectionMachineSettle.cpp",
        [("    if (!s_.lostConnection || !s_.wantConnected || s_.session != Session::Active) return ConnectionLoss::None;",
          "    return ConnectionLoss::None;")],
        ["vpn_controller_status_test"],
    ),
    Mutant(
        "reconnect-shows-connected-without-daemon",
        "A reconnect waiting for its block still shows CONNECTED with the daemon gone",
        OWNER + "ConnectionMachineSettle.cpp",
        [("return t.shownBefore == CONNECTED && !s_.daemonPresent ? CONNECTING : t.shownBefore;",
          "return t.shownBefore;")],
        ["vpn_controller_status_test"],
    ),
    Mutant(
        "reconnect-ignores-old-tunnel-drop",
        "The old tunnel dropping while a reconnect waits for its block is ignored (still shown Connected, the loss untold)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("            if (e.pack.attempt == phaseData<phases::TearingDown>().of && !up) reconnectsTunnelDropped();\n", "")],
    ),
    Mutant(
        "reconnect-ignores-restart",
        "A daemon restart while a reconnect waits for its block does not look at the old tunnel again (gone, still shown up)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("phase() == Phase::Connected ||\n                               reconnectFollowsTunnel();",
          "phase() == Phase::Connected;")],
    ),
    Mutant(
        "reconnect-skips-failed-teardown",
        "A reconnect whose teardown failed begins its attempt at once (another back-end leaves the old tunnel running)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("    if (reconnectNow && !e.failed) {", "    if (reconnectNow) {")],
    ),
    Mutant(
        "connect-skips-failed-teardown",
        "A connect after a failed teardown begins its attempt at once (another back-end leaves the old tunnel running)",
        OWNER + "ConnectionMachineUser.cpp",
        [("            if (s_.tunnelMayRun && s_.teardownRetryArmed) {", "            if (false) {")],
    ),
    Mutant(
        "relink-forgets-connect-under-way",
        "A tunnel being made found gone after a relink is not taken down: the connect under way makes it beside the next attempt's",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("        // another back-end's.\n        startTeardown(true);", "        // another back-end's.\n        waitForRetry();")],
    ),
    Mutant(
        "stray-release-forgets-confirmed-down",
        "A stray release's wait ending forgets a release confirmed since (one more release nobody needs)",
        OWNER + "DaemonHold.cpp",
        [("    if (!kept) daemon = Holds::Unknown;\n", "    (void)kept;\n    daemon = Holds::Unknown;\n")],
    ),
    Mutant(
        "stray-wait-ends-strays",
        "A request whose call failed counts as harmless once its stray wait passed (a release landing later takes "
        "the next attempt's block down unseen, an engage landing later sticks past the user's let-go)",
        OWNER + "DaemonHold.cpp",
        [("    if (!kept) daemon = Holds::Unknown;\n",
          "    if (!kept) daemon = Holds::Unknown;\n    strayRaises = 0;\n    strayLifts = 0;\n")],
        [MACHINE + ":Machine.AFailedReleaseThatLandsLateFindsTheBlockConfirmedAgain"],
    ),
    Mutant(
        "block-not-confirmed-again",
        "While a connection is made under the kill switch, a release whose call failed is not guarded against past "
        "its stray wait (the block it takes down late stays down until the tunnel is up)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("    const bool guard = counted && h.strayLifts > 0;", "    const bool guard = false;")],
        [MACHINE + ":Machine.AFailedReleaseThatLandsLateFindsTheBlockConfirmedAgain"],
    ),
    Mutant(
        "no-block-during-look",
        "A connect under the kill switch during the start's look raises no block until the look ends (a slow look "
        "lets the traffic out under \"Connecting\")",
        OWNER + "ConnectionMachine.cpp",
        [("            if (s_.wantConnected) return Desire::Raise;\n", "            if (s_.wantConnected) return Desire::Keep;\n")],
        [MACHINE + ":Machine.AConnectDuringTheStartsLookRaisesTheBlockAtOnce"],
    ),
    Mutant(
        "let-go-trusts-belief",
        "A let-go of the user's (stop, kill switch off, sign-out, end) releases only a block the owner believes up: an "
        "engage that failed and lands after its stray wait holds the traffic behind \"Not connected\"",
        OWNER + "ConnectionMachineUser.cpp",
        [("        if (hold->strayRaises == 0) continue;\n", "        continue;\n")],
        [MACHINE + ":Machine.EachLetGoReleasesAfterAnEngageThatMayStillLand"],
    ),
    Mutant(
        "end-skips-stray-engage",
        "The end does not wait for an engage whose call failed: it lands after the end's release and holds the traffic "
        "until the next start",
        OWNER + "ConnectionMachineUser.cpp",
        [("    if (!endWaitsForStrayRaise()) cancelStrayWait(s_.block.hold, Timer::BlockStray);",
          "    cancelStrayWait(s_.block.hold, Timer::BlockStray);")],
        [MACHINE + ":Machine.TheEndReleasesAfterAnEngageThatMayStillLand",
         "vpn_controller_kill_switch_test:ControllerTest.TheEndReleasesAfterAnEngageWhoseCallFailed"],
    ),
    Mutant(
        "end-asks-refused-release-again",
        "After the end a refused release is asked again at once, about 210 times a second, until the quit's wait runs "
        "out (the running program asks after 1, 2, 4 s...)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("    } else if (call == HoldCall::Lift && desire() == Desire::Lift && b.hold.quiet()) {",
          "    } else if (call == HoldCall::Lift && desire() == Desire::Lift && b.hold.quiet() && "
          "s_.session != Session::Ended) {")],
        [MACHINE + ":Machine.TheEndAsksARefusedReleaseAgainAtTheProgramsPace",
         "app_application_test:Quit.TheDesktopIsToldWhatTheEndMayLeaveOnlyOnceTheLastReleaseWasAnswered"],
    ),
    Mutant(
        "end-asks-refused-leak-release-again",
        "After the end a refused DNS-leak release is sent again at once, for ever (3,536 in 12 s; DNS-leak protection "
        "stayed with no tunnel)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("    if (e.ok || crossing) return;\n    const Desire want = leakDesire();",
          "    if (e.ok || crossing || s_.session == Session::Ended) return;\n    const Desire want = leakDesire();")],
        [MACHINE + ":Machine.TheEndAsksARefusedReleaseAgainAtTheProgramsPace"],
    ),
    Mutant(
        "stale-question-block-up-dropped",
        "A question overtaken by a release, that reads the block up while an engage that failed may land, is dropped "
        "as stale: the engage that landed after the release holds the traffic behind \"Not connected\"",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("            if (!e.failed && e.ok && b.hold.strayRaises > 0) {", "            if (false) {")],
        [MACHINE + ":Machine.AQuestionOvertakenByAReleaseThatReadsTheBlockUpReleasesIt"],
    ),
    Mutant(
        "question-none-forgets-stray-release",
        "A question's \"none\" makes the owner forget a release whose call failed although the block was not known up "
        "before: the next attempt's block is unguarded against that release landing",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("if (before == Holds::Up && b.hold.daemon == Holds::Down && b.hold.strayLifts > 0) --b.hold.strayLifts;",
          "if (b.hold.daemon == Holds::Down && b.hold.strayLifts > 0) --b.hold.strayLifts;")],
    ),
    Mutant(
        "stray-wait-asks-nothing",
        "The stray wait's end asks nothing (the wait is armed again for ever and a release that landed late leaves the "
        "attempt with no block)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("                if (s_.block.askInFlight) s_.block.askOvertaken = true;\n                confirmBlockAgain();",
          "                if (s_.block.askInFlight) s_.block.askOvertaken = true;")],
        [MACHINE],
    ),
    Mutant(
        "leak-unguarded-against-stray-release",
        "DNS-leak protection is not raised again while a release whose call failed may land: the release, carried out "
        "late, leaves the next connection under \"Connected\" without protection",
        OWNER + "ConnectionMachineSettle.cpp",
        [("    settleLeak();\n    guardLeakAgainstStrayLifts();\n", "    settleLeak();\n")],
        [MACHINE + ":Machine.DnsLeakProtectionIsRaisedAgainWhileAReleaseThatFailedMayLand",
         "e2e_block_monitor_test:*DNS_leak_release_cut_off*"],
    ),
    Mutant(
        "leak-guard-raises-nothing",
        "The guard's wait over a DNS-leak release whose call failed passes without raising the protection again (it "
        "is armed again for ever)",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("            if (!h.strayFresh) ++h.strayPasses;\n",
          "            if (!h.strayFresh) {\n                ++h.strayPasses;\n                h.strayArmed = false;\n"
          "                return;\n            }\n")],
        [MACHINE + ":Machine.DnsLeakProtectionIsRaisedAgainWhileAReleaseThatFailedMayLand"],
    ),
    Mutant(
        "takeover-failure-during-reconnect-ignored",
        "The takeover of the tunnel a reconnect still follows fails while the reconnect waits for its block, and it is "
        "ignored: the program's end keeps DNS-leak protection for a tunnel that no longer runs",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("t && e.attempt == t->of && reconnectFollowsTunnel()", "false")],
        [MACHINE + ":Machine.TheTakeoverFailingWhileAReconnectWaitsForItsBlockIsALoss"],
    ),
    Mutant(
        "failed-teardown-shown-not-connected",
        "A teardown that failed shows \"Not connected\" while its tunnel may run until the retry",
        OWNER + "ConnectionMachineSettle.cpp",
        [("            return teardownLeftTunnel() ? DISCONNECTING : DISCONNECTED;", "            return DISCONNECTED;")],
        ["vpn_controller_connect_test:ControllerTest.AFailedDisconnectShowsTheTunnelGoingUntilItsRetryTookItDown"],
    ),
    Mutant(
        "failed-teardown-retry-not-armed-again",
        "A failed teardown's retry that came while the start looked (or a connection was wanted) is not armed "
        "again: \"Disconnecting\" stays for ever over a tunnel that may run, and nothing takes it down",
        OWNER + "ConnectionMachineSettle.cpp",
        [("    if (phase() == Phase::Idle && teardownLeftTunnel() && !s_.wantConnected && !s_.teardownRetryArmed)\n"
          "        armTeardownRetry();",
          "    if (phase() == Phase::Idle && teardownLeftTunnel() && !s_.wantConnected && !s_.teardownRetryArmed)\n"
          "        (void)0;")],
        [MACHINE + ":MachineExplorer.RandomSequencesKeepTheRules"],
    ),
    Mutant(
        "let-go-waits-for-overtaken-question",
        "A question on its way when the stray wait passes again still holds back the release of a let-go: the block "
        "stays after a sign-out for as long as the daemon takes to answer",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("                if (s_.block.askInFlight) s_.block.askOvertaken = true;\n                confirmBlockAgain();",
          "                confirmBlockAgain();")],
        [MACHINE + ":Machine.ALetGoDoesNotWaitForAQuestionAStrayMayHaveOvertaken"],
    ),
    Mutant(
        "let-go-trusts-release-on-its-way",
        "A let-go that finds a release on its way counts on it while an engage whose call failed may still land: the "
        "daemon carried that release out before the engage landed, and the block stayed up behind the sign-out",
        OWNER + "ConnectionMachineUser.cpp",
        [("        else hold->liftAfterAnswer = true;\n", "")],
        [MACHINE + ":Machine.ALetGoWithAReleaseOnItsWayReleasesOnceMoreAfterItsAnswer"],
    ),
    Mutant(
        "end-keeps-leak-after-loss",
        "The end keeps DNS-leak protection whatever came before: kept after a loss for the kill switch's block (or "
        "let go by a sign-out whose release failed), it outlives the program with no tunnel and holds the user's DNS",
        OWNER + "ConnectionMachine.cpp",
        [("return s_.leak.liftAtEnd ? Desire::Lift : Desire::Keep;", "return Desire::Keep;")],
        [MACHINE + ":Machine.TheEndLetsDnsLeakProtectionGoWhenNoTunnelIsKnownToRun"],
    ),
    Mutant(
        "end-no-leak-release-behind-raise",
        "The end sends no DNS-leak release behind a raise on its way and a release that failed (the raise lands after "
        "the end and the protection stays with no tunnel)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("    if (!call && ending_ && want == Desire::Lift && !l.hold.released() &&\n"
          "        (l.hold.lifts == 0 || l.hold.crossed || !l.hold.liftedSinceStray || l.hold.liftAfterAnswer)) {\n",
          "    if (false) {\n")],
        [MACHINE + ":Machine.TheEndLetsDnsLeakProtectionGoWhenNoTunnelIsKnownToRun"],
    ),
    Mutant(
        "unknown-start-look-counts-as-look",
        "A start's look that could not tell counts as made: the attempt begins without a look that tells, beside "
        "another back-end's tunnel an ended program left",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("        if (unknown) s_.startChecked = false;\n", "")],
        [MACHINE + ":Machine.AStartsLookThatCannotTellIsMadeAgain"],
    ),
    Mutant(
        "unknown-sign-out-look-forgets-takedown",
        "A sign-out's look that could not tell forgets what it was to take down: after a sign-in the next look takes "
        "it over",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("s_.lookTakesDown = unknown && check.takesDown;", "s_.lookTakesDown = false;")],
        [MACHINE + ":Machine.AStartsLookThatCannotTellIsMadeAgain"],
    ),
    Mutant(
        "unknown-sign-out-look-not-made-again",
        "A sign-out's look that could not tell is not made again once the back-end it named is down (a tunnel of "
        "another back-end an ended program left runs on after the sign-out)",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("    else if (!s_.startChecked && s_.lookTakesDown) lookAgainLater();\n", "")],
        [MACHINE + ":Machine.AStartsLookThatCannotTellIsMadeAgain"],
    ),
    Mutant(
        "sign-out-before-look-forgets-takedown",
        "A sign-out before the start's look told anything (the look could not tell) does not make the next look take "
        "down what it finds: a tunnel an ended program left of another back-end runs on after the sign-out",
        OWNER + "ConnectionMachineUser.cpp",
        [("    if (!s_.startChecked) s_.lookTakesDown = true;\n", "")],
        [MACHINE + ":Machine.AStartsLookThatCannotTellIsMadeAgain"],
    ),
    Mutant(
        "look-keeps-leak-nobody-wants",
        "The start's look keeps DNS-leak protection also after the user's stop: a raise on its way lands with no "
        "release after it",
        OWNER + "ConnectionMachine.cpp",
        [("            return (s_.wantConnected || s_.startOpen) && !phaseData<phases::Checking>().takesDown ? Desire::Keep\n"
          "                                                                                                  : Desire::Lift;",
          "            return Desire::Keep;")],
        [MACHINE + ":Machine.TheStartsLookAfterAStopKeepsNoDnsLeakProtection"],
    ),
    Mutant(
        "unknown-look-read-as-none",
        "A look whose back-end question failed is read as no tunnel: after a relink the tunnel followed is not taken "
        "down, and another back-end's attempt leaves it running behind \"Not connected\"",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("    if (unknown && (phase() == Phase::Connected || phase() == Phase::Lost || phase() == Phase::Tunnelling)) {",
          "    if (false) {"),
         ("        if (found || (unknown && e.backend != 0)) {", "        if (found) {")],
        [MACHINE + ":Machine.ALookThatCannotTellTakesTheTunnelDownBeforeTheNextAttempt",
         "vpn_controller_status_test:ControllerTest.ALookThatCannotTellAfterARelinkTakesTheTunnelDown"],
    ),
    Mutant(
        "stray-wait-armed-once",
        "A failure that comes while the stray wait runs does not arm it again: the block confirmed after a later "
        "failed release is counted on while that release is likely still to land",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("void ConnectionMachine::armStrayWait(DaemonHold& hold, Timer timer, bool fresh) {\n    hold.strayArmed = true;",
          "void ConnectionMachine::armStrayWait(DaemonHold& hold, Timer timer, bool fresh) {\n"
          "    if (hold.strayArmed) return;\n    hold.strayArmed = true;")],
        [MACHINE + ":Machine.EveryFailedCallArmsTheStrayWaitAgain"],
    ),
    Mutant(
        "confirmed-release-keeps-refusals",
        "A confirmed release does not reset the refusals' count: the next refused release waits as long as after "
        "the earlier ones (and a release known to be taken is still told failing)",
        OWNER + "DaemonHold.cpp",
        [("        refusedLifts = ok ? 0 : refusedLifts + 1;", "        refusedLifts = ok ? refusedLifts : refusedLifts + 1;")],
        [MACHINE + ":Machine.AConfirmedReleaseStartsTheRefusalsAgain"],
    ),
    Mutant(
        "kill-switch-requests-serialised",
        "The kill switch's requests go out one after the other (a release waits behind an engage)",
        CONTROL + "IndependentRequests.cpp",
        [("    mutable std::mutex m;\n", "    mutable std::mutex m;\n    std::mutex oneAtATime;\n"),
         ("            try {\n                ok = request();",
          "            std::lock_guard<std::mutex> one(state->oneAtATime);\n            try {\n"
          "                ok = request();")],
        ["vpn_win_kill_switch_test", "vpn_controller_meetings_test"],
    ),
    Mutant(
        "tray-follows-connected-only",
        "The tray offers only Connect during an attempt (its menu follows CONNECTED only)",
        "src/tkx/src/app/TKXApplicationConnection.cpp",
        [("    trayUnderWay = connectionUnderWay();", "    trayUnderWay = shownStatus == CONNECTED;")],
        ["app_application_test:ConnectionOwner.*"],
    ),
    Mutant(
        "tray-under-way-connecting-connected-only",
        "The tray counts only Connecting and Connected as under way: while a reconnect takes the old tunnel down "
        "(Disconnecting), and for a loss or a missing block shown as not connected, it offers Connect, not the stop",
        "src/tkx/src/app/TKXApplicationConnection.cpp",
        [("    return shownStatus != DISCONNECTED || shownLoss != ConnectionLoss::None || shownBlockMissing;",
          "    return shownStatus == CONNECTING || shownStatus == CONNECTED;")],
        ["app_application_test:ConnectionOwner.TheTrayOffersDisconnectInEveryStateOfAnAttemptAndItStopsIt"],
    ),
    Mutant(
        "tray-connect-kept-past-page-stop",
        "The tray's kept Connect survives a page stop: during the start's look the tray's Connect waits above the "
        "owner for the look's answer and is carried out then, after the page's switch turned the connection off",
        "src/tkx/src/app/TKXApplicationConnection.cpp",
        [("    vpnController()->userRequestedConnect();\n}\n",
          "    const std::shared_ptr<IVpnController> vpn = vpnController();\n"
          "    vpn->restoreConnection().observe_on(observeOnMainThread()).subscribe([vpn](bool) {\n"
          "        vpn->userRequestedConnect();\n    });\n}\n")],
        ["app_application_test:ConnectionOwner.ThePagesSwitchOffDuringTheStartsLookOverrulesTheTraysConnect",
         "app_application_explorer_kept_test"],
    ),
    Mutant(
        "quit-skips-refused-release",
        "A quit whose last release the daemon refused ends without a word (the block stays until the next start, untold)",
        "src/tkx/src/app/TKXApplicationSession.cpp",
        [("            wait->watch, [finish](const EndLeft& left) { finish(left); },",
          "            wait->watch, [finish](const EndLeft&) { finish(EndLeft{}); },")],
        ["app_application_test:Quit.TheDesktopIsToldWhatTheEndMayLeaveOnlyOnceTheLastReleaseWasAnswered"],
    ),
    Mutant(
        "quit-tells-before-last-release",
        "A quit tells the desktop the traffic stays blocked before its last release is answered (a release taken after "
        "it lifts the block under the message)",
        "src/tkx/src/app/TKXApplicationSession.cpp",
        [("    QTimer::singleShot(kQuitEndWaitMs, qApp, [finish, unknown] { finish(unknown); });",
          "    QTimer::singleShot(0, qApp, [finish, unknown] { finish(unknown); });")],
        ["app_application_test:Quit.TheDesktopIsToldWhatTheEndMayLeaveOnlyOnceTheLastReleaseWasAnswered"],
    ),
    Mutant(
        "quit-tells-stays-for-may",
        "The quit tells the desktop the traffic stays blocked after it released the block, when only an engage whose "
        "call failed may land after it (the program cannot know)",
        OWNER + "ConnectionMachineSettle.cpp",
        [("left.block = s_.block.lastReleaseRefused ? BlockLeft::Kept : BlockLeft::May;", "left.block = BlockLeft::Kept;")],
        ["app_application_test:Quit.TheDesktopIsToldWhatTheEndMayLeaveOnlyOnceTheLastReleaseWasAnswered"],
    ),
    Mutant(
        "end-leaves-teardown-running",
        "The end does not wait for a teardown begun during the quit: its requests reach the daemon after the end",
        CONTROL + "VpnController.cpp",
        [("    if (!teardowns_->waitIdle(kEndWait)) qWarning() << \"VpnController: the end went on with a teardown under way\";",
          "")],
        ["vpn_controller_stop_waits_test:StopWaitsTunnelTest.AStopWaitsForTheBackEndsRequestsAndNothingGoesOutAfterTheEnd"],
    ),
    Mutant(
        "sign-in-page-silent-on-refused-release",
        "The sign-in page says nothing while the daemon refuses to release the block after a sign-out",
        "src/tkx/src/Screens/Login/presenters/LoginPresenter.cpp",
        [("view->showReleaseFailing(failing);", "view->showReleaseFailing(false);")],
        ["screens_login_page_test:LoginPageTest.ARefusedReleaseIsToldWhileItHolds"],
    ),
    Mutant(
        "start-connect-after-stop",
        "The start's own connect is not refused after the user's stop",
        OWNER + "ConnectionMachineUser.cpp",
        [("    if (!s_.startOpen) return;  // the user acted since the start began: that stands\n", "")],
        ["vpn_controller_kill_switch_test"],
    ),
    Mutant(
        "late-config-replaces-choice",
        "A stopped attempt's late Config replaces the next attempt's choice (that tunnel is never made)",
        CONTROL + "VpnControllerConnect.cpp",
        [("    if (choice_ && choice_->attempt > choice.attempt) return;\n", "")],
        ["vpn_controller_meetings_test:ControllerTest.AStoppedAttemptsLateConfigDoesNotUndoTheNextAttempt"],
    ),
    Mutant(
        "stop-ends-before-its-requests",
        "A stop ends before the disconnect's requests reached the daemon (a quit drops DisableRouteSplit)",
        CONTROL + "VpnController.cpp",
        [("                settleStopsAfterQueuedRequests();", "                settleStops(false);")],
        ["vpn_controller_route_split_test:RouteSplitTest.AStopEndsOnceTheDisconnectsRequestsWereAnswered"],
    ),
    Mutant(
        "sign-out-skips-leftover-check",
        "A sign-out before the start's check leaves a tunnel an ended program left running",
        OWNER + "ConnectionMachineUser.cpp",
        [("    if (!s_.startChecked && phase() == Phase::Idle && !s_.tunnelMayRun) lookForLeftTunnel(true);",
          "    if (false) lookForLeftTunnel(true);")],
        ["vpn_connection_machine_test"],
    ),
    Mutant(
        "sign-out-in-check-keeps-found",
        "A sign-out during the start's check, then a sign-in: the new session takes over what the check finds",
        OWNER + "ConnectionMachineUser.cpp",
        [("    if (phase() == Phase::Checking) {\n        phaseData<phases::Checking>().takesDown = true;\n        return;\n    }",
          "    if (phase() == Phase::Checking) return;")],
    ),
    Mutant(
        "connect-before-start-look",
        "A connect before the start's look begins its attempt at once: a tunnel an ended program left on another "
        "back-end runs on beside the new one",
        OWNER + "ConnectionMachineTunnel.cpp",
        [("    if (!s_.startChecked && !s_.tunnelMayRun) {\n        lookForLeftTunnel(false);",
          "    if (false) {\n        lookForLeftTunnel(false);")],
        ["vpn_connection_machine_test"],
    ),
    Mutant(
        "sign-out-check-drops-connect",
        "A connect during a sign-out's check (after a new sign-in) is dropped: the owner stays idle, the block let go",
        OWNER + "ConnectionMachineDaemon.cpp",
        [("const bool connectAfter = s_.session == Session::Active && s_.wantConnected;",
          "const bool connectAfter = wanted && s_.wantConnected;")],
    ),
    Mutant(
        "connect-strands-stop-waiters",
        "A connect overtaking a stop leaves who waits for the stop waiting (a quit waits for ever)",
        OWNER + "ConnectionMachineUser.cpp",
        [("    if (s_.stopsPending) {\n        s_.stopsPending = false;\n        out(StopsSettled{});\n    }\n", "")],
        ["vpn_connection_machine_test"],
    ),
    Mutant(
        "takeover-strands-stop-waiters",
        "The start's takeover after a stop leaves who waits for the stop waiting (until the taken-over connection ends)",
        OWNER + "ConnectionMachineUser.cpp",
        [("    if (s_.stopsPending) out(StopsSettled{});\n    s_.stopsPending = false;\n", "")],
    ),
    # ---- faults of the proof itself: each met by the tests that check that proof
    Mutant(
        "checker-search-skips-every-world-rules",
        "The exhaustive search no longer asks the rules judged at every world: the owner's faults that only those "
        "rules see pass the checker",
        CHECKER_WORLD,
        [("    if (broken.empty()) broken = judge(w);\n    return w;", "    return w;")],
        [CHECKER + ":CheckerSearch.*"],
    ),
    Mutant(
        "checker-search-skips-step-rules",
        "The exhaustive search no longer asks the rules judged on each step",
        CHECKER_WORLD,
        [("    if (broken.empty()) broken = judgeStep(from, w, step);\n", "")],
        [CHECKER + ":CheckerSearch.*"],
    ),
    Mutant(
        "checker-search-skips-end-rules",
        "The exhaustive search no longer asks the rules judged at the end's own step",
        CHECKER_WORLD,
        [("            if (broken.empty()) broken = judgeEnd(w);\n", "")],
        [CHECKER + ":CheckerSearch.*"],
    ),
    Mutant(
        "checker-search-skips-exit-rules",
        "The exhaustive search no longer asks the rules judged at the program's exit",
        CHECKER_WORLD,
        [("    if (broken.empty()) broken = judgeExit(w, w.told, settled);\n", "")],
        [CHECKER + ":CheckerSearch.*"],
    ),
    Mutant(
        "checker-stray-wait-rule-unable",
        "The rule that the stray wait's end asks the daemon cannot fail (an owner that let its wait pass again and "
        "again asking nothing passed)",
        CHECKER_WORLD,
        [("        if (strayRelease && !asking && sent(w) <= sent(from)) return rule::kStrayWaitPassedUnasked;",
          "        if (strayRelease && !asking && sent(w) < sent(from)) return rule::kStrayWaitPassedUnasked;")],
        [CHECKER + ":CheckerRules.*"],
    ),
    Mutant(
        "checker-end-rules-unable",
        "The end's own rules cannot fail (an end with nothing behind what is up passed)",
        CHECKER_WORLD,
        [("    if (w.daemon.leak && !leakRelease && !w.daemon.anyTunnel() && !w.leakUpUnseen && !w.dropUnheard)\n"
          "        return rule::kEndLeftLeakUp;",
          "    if (false) return rule::kEndLeftLeakUp;")],
        [CHECKER + ":CheckerRules.*"],
    ),
    Mutant(
        "checker-exit-told-needlessly-unable",
        "The exit's rule against telling the desktop a block that cannot stay cannot fail",
        CHECKER_WORLD,
        [("    if (told.block != BlockLeft::Nothing && w.knownDown && !engage && !w.daemon.block)\n"
          "        return rule::kExitBlockToldNeedlessly;\n", "")],
        [CHECKER + ":CheckerRules.*"],
    ),
    Mutant(
        "checker-leak-pace-after-end-unable",
        "The rule against a DNS-leak release asked again at once after a refusal after the end cannot fail",
        CHECKER_WORLD,
        [("        if (w_.ended() && kind == Kind::LeakOff && w_.leakEndRefusal) return fail(rule::kLeakAskedAgainAfterEnd);\n",
          "")],
        [CHECKER + ":CheckerRules.*"],
    ),
    Mutant(
        "checker-not-connected-over-tunnel-unable",
        "The rule against \"Not connected\" shown over a tunnel of ours cannot fail",
        CHECKER_WORLD,
        [("            if (t.tunnel != Tunnel::None && t.ours) return rule::kNotConnectedOverTunnel;",
          "            if (false) return rule::kNotConnectedOverTunnel;")],
        [CHECKER + ":CheckerRules.*"],
    ),
    Mutant(
        "judge-stray-allowance-ignores-cut",
        "The explorer's judge counts an engage whose call was cut as heard of never: the block it raised is excused "
        "for ever",
        "tests/vpn/ConnectionJudge.cpp",
        [("continue;\n            std::int64_t heard = c.answeredMs ? *c.answeredMs : c.endedMs ? *c.endedMs : LLONG_MAX;\n"
          "            for (const std::int64_t x : d.disturbed)\n                if (x >= c.atMs && x < heard) heard = x;\n"
          "            if (heard == LLONG_MAX) return heard;",
          "continue;\n            std::int64_t heard = c.answeredMs ? *c.answeredMs : LLONG_MAX;\n"
          "            for (const std::int64_t x : d.disturbed)\n                if (x >= c.atMs && x < heard) heard = x;\n"
          "            if (heard == LLONG_MAX) return heard;")],
        ["vpn_connection_judge_test"],
    ),
]


# ---- the source: a copy of the tree, mutated and put back


def read(path, root=ROOT):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def write_file(full, data):
    """Writes data (bytes) with a fresh time, so the build sees the change either way."""
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def mutated(mutant, text):
    """The file's text with the mutant's edits, or (None, why) when a text is not found once."""
    for old, new in mutant.edits:
        count = text.count(old)
        if count != 1:
            first = old.strip().splitlines()[0]
            return None, f"{'not found' if count == 0 else f'found {count} times'}: {first!r}"
        text = text.replace(old, new, 1)
    return text, ""


class Source:
    """The copy of the tree the mutants go into (build-mutants/tree): the checkout itself is never
    written. The copy is brought level with the checkout as each run starts, which also puts back
    what a run killed outright left mutated; it holds one mutated file at a time."""

    def __init__(self, tree):
        self.tree = tree
        self.held = None  # (path, original text)

    def files(self):
        """The checkout's files: those git tracks and those it would track, as they are now."""
        out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             cwd=ROOT, capture_output=True, check=True)
        names = sorted({n for n in out.stdout.decode("utf-8").split("\0") if n})
        return [n for n in names if os.path.isfile(os.path.join(ROOT, n))]

    def sync(self):
        """Makes the copy hold what the checkout holds; only what differs is written."""
        names = self.files()
        written = 0
        for name in names:
            src, dst = os.path.join(ROOT, name), os.path.join(self.tree, name)
            with open(src, "rb") as f:
                data = f.read()
            try:
                with open(dst, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                write_file(dst, data)
                shutil.copymode(src, dst)
                written += 1
        keep = set(names)
        build = os.path.join(self.tree, "build") + os.sep
        for folder, dirs, found in os.walk(self.tree):
            if (folder + os.sep).startswith(build):
                dirs.clear()
                continue
            for name in found:
                full = os.path.join(folder, name)
                if os.path.relpath(full, self.tree) not in keep:
                    os.remove(full)
                    written += 1
        return written

    def apply(self, path, original, text):
        self.held = (path, original)
        write_file(os.path.join(self.tree, path), text.encode("utf-8"))

    def restore(self):
        if self.held is None:
            return
        path, original = self.held
        write_file(os.path.join(self.tree, path), original.encode("utf-8"))
        self.held = None


# ---- building and testing


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted(signal.Signals(signum).name)


class Runner:
    def __init__(self, args):
        self.args = args
        self.folder = os.path.join(ROOT, args.build_dir)  # the copy, the build, the logs, the table
        self.tree = os.path.join(self.folder, "tree")
        self.build_dir = os.path.join(self.tree, "build")
        self.logs = os.path.join(self.folder, "mutants-logs")
        self.targets = {}  # ctest name -> build target
        self.built = set()  # targets built for the source as it is now
        self.left_out = []  # tests that fail on the untouched source: (test, log)
        self.missing = set()  # tests the table names that the build does not hold

    def spawn(self, cmd, log_path, env=None, cwd=None):
        """Runs cmd in a process group of its own, its output to log_path; its exit status. An
        interruption ends that group (and only it) before it goes on."""
        with open(log_path, "w", encoding="utf-8") as log:
            log.write("$ " + " ".join(cmd) + "\n")
            log.flush()
            proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=cwd or ROOT,
                                    start_new_session=True)
            try:
                return proc.wait()
            except BaseException:
                for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
                    try:
                        os.killpg(proc.pid, sig)
                        proc.wait(timeout=wait)
                        break
                    except (ProcessLookupError, subprocess.TimeoutExpired):
                        continue
                raise

    def configure(self):
        if os.path.exists(os.path.join(self.build_dir, "CMakeCache.txt")):
            return
        os.makedirs(self.build_dir, exist_ok=True)
        cmd = ["cmake", "-S", self.tree, "-B", self.build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DSAN=",
               "-DTKX_COMPONENTS=all", "-DTKX_BUILD_TESTS=ON"]
        if shutil.which("ninja"):
            cmd[1:1] = ["-G", "Ninja"]
        log = os.path.join(self.folder, "mutants-configure.log")
        print(f"mutants: configuring {os.path.relpath(self.build_dir, ROOT)}", flush=True)
        if self.spawn(cmd, log) != 0:
            sys.exit(f"mutants: configuring failed, see {os.path.relpath(log, ROOT)}")

    def build_everything(self):
        """Everything, from the untouched source: the tests use the staged application folder and
        the simulators, and what the last run's mutants left built is made again."""
        print(f"mutants: building {os.path.relpath(self.build_dir, ROOT)} from the untouched source", flush=True)
        log = os.path.join(self.folder, "mutants-build.log")
        start = time.monotonic()
        if self.spawn(["cmake", "--build", self.build_dir, "-j", str(self.args.jobs)], log) != 0:
            sys.exit(f"mutants: the untouched source does not build, see {os.path.relpath(log, ROOT)}")
        print(f"mutants: built in {fmt(time.monotonic() - start)}", flush=True)

    def learn_tests(self):
        """Each test's executable: the target to build before running it. A test whose program is
        not built yet has no command: its target is the one named as the test, when there is one."""
        out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=self.build_dir, capture_output=True, text=True)
        listed = subprocess.run(["cmake", "--build", self.build_dir, "--target", "help"], capture_output=True,
                                text=True).stdout
        known = {line.split(":")[0].strip() for line in listed.splitlines() if ": " in line}
        for test in json.loads(out.stdout).get("tests", []):
            command = test.get("command") or []
            exe = command[0] if command else ""
            inside = os.path.abspath(exe).startswith(self.build_dir + os.sep)
            if inside:
                self.targets[test["name"]] = os.path.basename(exe)
            else:
                self.targets[test["name"]] = test["name"] if test["name"] in known else "all"

    def build(self, target, log_path):
        if target in self.built:
            return True
        ok = self.spawn(["cmake", "--build", self.build_dir, "-j", str(self.args.jobs), "--target", target],
                        log_path) == 0
        if ok:
            self.built.add(target)
        return ok

    def run_test(self, entry, log_path):
        """(passed, seconds, note) of one ctest test, or of some of its gtest cases; passed is None
        for a failure that proves nothing (the explorer's random sequence that passed on replay)."""
        name, _, cases = entry.partition(":")
        env = dict(os.environ)
        env["TKX_EXPLORER_SECONDS"] = str(self.args.explorer_seconds)
        if cases:
            env["GTEST_FILTER"] = cases
        # -V: the test's output is kept also when it passes, to see which cases ran.
        cmd = ["ctest", "-R", f"^{name}$", "-V", "--no-tests=error"]
        start = time.monotonic()
        status = self.spawn(cmd, log_path, env=env, cwd=self.build_dir)
        seconds = time.monotonic() - start
        with open(log_path, encoding="utf-8", errors="replace") as f:
            output = f.read()
        if cases and re.search(r"\[==========\] 0 tests from", output):
            # A filter that matches nothing would pass every mutant.
            sys.exit(f"mutants: {entry} runs no test case (its filter matches none): bring the table up to date")
        if status != 0 and entry == EXPLORER_RANDOM and REPLAY_PASSED in output:
            # A random sequence that broke a rule once and kept to it on replay says nothing of
            # the mutant: the explorer's own flake, or the machine's load. Not counted as a catch.
            return None, seconds, "a failure that passed on replay, not counted"
        return status == 0, seconds, "timed out" if "***Timeout" in output else ""

    def tests_of(self, mutant):
        """The tests the mutant meets, in order, without those left out or missing."""
        return [t for t in meant_for(mutant, self.args.only_tests)
                if t not in (entry for entry, _ in self.left_out) and t.partition(":")[0] not in self.missing]

    def check_names(self, mutants):
        """Tests the table names that the build does not hold are told and left out (each row
        says so); a test named on the command line that it does not hold ends the run."""
        known = set(self.targets)
        named = {t.partition(":")[0] for t in (self.args.only_tests or [])}
        wrong = sorted(named - known)
        if wrong:
            print("mutants: no such test in " + os.path.relpath(self.build_dir, ROOT) + ": " + ", ".join(wrong),
                  file=sys.stderr)
            sys.exit(2)
        self.missing = {t.partition(":")[0] for m in mutants for t in meant_for(m, self.args.only_tests)} - known
        for name in sorted(self.missing):
            meant = [m.name for m in mutants if name in (t.partition(":")[0] for t in meant_for(m, self.args.only_tests))]
            print(f"mutants: MISSING test {name}: the build holds no such test (not written yet, or renamed); "
                  f"{len(meant)} mutant(s) meant for it meet the rest: {', '.join(meant)}", flush=True)


def meant_for(mutant, only=None):
    """Every test meant to catch the mutant, in the order they run; `only`: those tests instead."""
    if only:
        return list(only)
    # A fault put back into the proof itself (the checker's model, the explorer's judge) meets the
    # tests that check that proof: the program is unchanged for every other.
    if mutant.file.startswith(PROOF):
        return list(mutant.tests)
    order = [MACHINE] + ([CHECKER] if mutant.file.startswith(OWNER) else []) + mutant.tests
    order += [EXPLORER_KEPT, EXPLORER_RANDOM] + BLOCK_MONITORS
    seen = []
    for t in order:
        if t not in seen:
            seen.append(t)
    return seen


def verdict_word(passed):
    return {True: "passed", False: "FAILED", None: "failed once"}[passed]


def label(entry, explorer_seconds):
    if entry == EXPLORER_KEPT:
        return "explorer (kept sequences)"
    if entry == EXPLORER_RANDOM:
        return f"explorer (random, {explorer_seconds} s)"
    return entry


def first_failure(log):
    """The first thing a failing test said of its failure, in a line."""
    with open(log, encoding="utf-8", errors="replace") as f:
        # ctest -V puts the test's number before each line of its output.
        lines = [re.sub(r"^\d+: ", "", line.rstrip()) for line in f]
    for i, line in enumerate(lines):
        if line.endswith(": Failure"):
            said = []
            for after in lines[i + 1:i + 8]:
                text = after.strip()
                if not text or text.startswith(("Google Test trace", "[")) or text.endswith(": Failure"):
                    break
                if text != "Failed":
                    said.append(text)
            if said:
                return " / ".join(said[:2])[:240]
    for line in lines:
        if "***Timeout" in line or "***Exception" in line or "Subprocess aborted" in line:
            return line.strip()[:160]
    return "see the log"


def fmt(seconds):
    if seconds < 60:
        return f"{seconds:.1f} s"
    return f"{int(seconds // 60)} min {int(seconds % 60):02d} s"


def slug(entry):
    return entry.replace(":", "-").replace("*", "all").replace(".", "-").replace("/", "-")


@dataclasses.dataclass
class Row:
    verdict: str  # caught, SURVIVED, STALE, BUILD FAILED
    detail: str = ""  # why it is stale, the build's log
    results: list = dataclasses.field(default_factory=list)  # (entry, passed, seconds, note, log) per test run
    missing: list = dataclasses.field(default_factory=list)  # tests meant for it that the build does not hold
    whole: float = 0.0

    def caught_by(self):
        return [r for r in self.results if r[1] is False]


def run_mutant(runner, source, mutant):
    """The mutant's row: each test's verdict on it."""
    start = time.monotonic()
    missing = [t for t in meant_for(mutant, runner.args.only_tests) if t.partition(":")[0] in runner.missing]
    try:
        original = read(mutant.file, runner.tree)
    except OSError as e:
        return Row("STALE", f"{mutant.file}: {e.strerror}", missing=missing)
    text, why = mutated(mutant, original)
    if text is None:
        return Row("STALE", why, missing=missing)
    logs = os.path.join(runner.logs, mutant.name)
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    row = Row("SURVIVED", missing=missing)
    for name in missing:
        print(f"  {label(name, runner.args.explorer_seconds):<45} MISSING (no such test in the build)", flush=True)
    runner.built.clear()
    try:
        source.apply(mutant.file, original, text)
        for entry in runner.tests_of(mutant):
            name = entry.partition(":")[0]
            target = runner.targets[name]
            build_log = os.path.join(logs, f"build-{target}.log")
            if not runner.build(target, build_log):
                row.verdict, row.detail = "BUILD FAILED", os.path.relpath(build_log, ROOT)
                break
            log = os.path.join(logs, slug(entry) + ".log")
            passed, seconds, note = runner.run_test(entry, log)
            print(f"  {label(entry, runner.args.explorer_seconds):<45} {verdict_word(passed)}"
                  f"{' (' + note + ')' if note else ''} in {fmt(seconds)}", flush=True)
            row.results.append((entry, passed, seconds, note, os.path.relpath(log, ROOT)))
            if passed is False and runner.args.stop_at_first:
                break
    finally:
        source.restore()
        runner.built.clear()
    row.whole = time.monotonic() - start
    if row.verdict != "BUILD FAILED" and row.caught_by():
        row.verdict = "caught"
    return row


def baseline(runner, mutants):
    """The tests on the untouched source: one that fails there proves nothing about a mutant, and
    is left out of their runs."""
    entries = []
    for m in mutants:
        for t in runner.tests_of(m):
            if t not in entries:
                entries.append(t)
    logs = os.path.join(runner.logs, "baseline")
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    print("mutants: the baseline, the tests on the untouched source", flush=True)
    start = time.monotonic()
    runner.built.clear()
    for entry in entries:
        target = runner.targets[entry.partition(":")[0]]
        build_log = os.path.join(logs, f"build-{target}.log")
        if not runner.build(target, build_log):
            print(f"mutants: the untouched source does not build, see {os.path.relpath(build_log, ROOT)}",
                  file=sys.stderr)
            sys.exit(2)
        log = os.path.join(logs, slug(entry) + ".log")
        passed, seconds, note = runner.run_test(entry, log)
        print(f"  {label(entry, runner.args.explorer_seconds):<45} {verdict_word(passed)}"
              f"{' (' + note + ')' if note else ''} in {fmt(seconds)}", flush=True)
        if passed is False:
            runner.left_out.append((entry, os.path.relpath(log, ROOT)))
            print(f"    fails without a mutant ({first_failure(log)}): left out of the mutants' runs", flush=True)
    print(f"mutants: baseline done in {fmt(time.monotonic() - start)}", flush=True)


def short(entry, explorer_seconds):
    """A test's name in the table: without the common prefixes."""
    text = label(entry, explorer_seconds)
    for prefix in ("vpn_", "e2e_", "app_"):
        if text.startswith(prefix):
            return text[len(prefix):]
    return text


def print_table(rows, total, explorer_seconds, left_out, missing, stop_at_first):
    """Per mutant: each test that caught it (with how long it ran until it failed), the tests it
    passed; then per test: of the mutants it met, how many it caught."""
    header = ("mutant", "what it breaks", "caught by", "passed", "mutant's time")
    lines = [header]
    for mutant, row in rows:
        by = ", ".join(f"{short(e, explorer_seconds)} ({fmt(sec)})" for e, _p, sec, _n, _l in row.caught_by())
        passed = ", ".join(short(e, explorer_seconds) + (" (failed once, passed on replay)" if p is None else "")
                           for e, p, _s, _n, _l in row.results if p is not False)
        if row.missing:
            passed += ("; " if passed else "") + "MISSING: " + ", ".join(short(t, explorer_seconds) for t in row.missing)
        if row.verdict != "caught":
            by = row.verdict + (f": {row.detail}" if row.detail else "")
        lines.append((mutant.name, mutant.breaks, by, passed or "-", fmt(row.whole)))
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    out = []
    for i, line in enumerate(lines):
        out.append("| " + " | ".join(cell.ljust(widths[j]) for j, cell in enumerate(line)) + " |")
        if i == 0:
            out.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    caught = sum(1 for _, r in rows if r.verdict == "caught")
    out.append("")
    out.append(f"{caught} of {len(rows)} caught; the explorer's random part ran {explorer_seconds} s a mutant; "
               f"the whole run took {fmt(total)}.")
    if stop_at_first:
        out.append("Each mutant's tests stopped at the first that caught it: the tests after it did not run.")
    # Each test's own strength.
    strength = {}
    for mutant, row in rows:
        for entry, passed, _s, _n, _l in row.results:
            strength.setdefault(entry, [0, 0, []])
            strength[entry][0] += 1
            if passed is False:
                strength[entry][1] += 1
            else:
                strength[entry][2].append(mutant.name)
    out.append("Each test's own strength (of the mutants it met, caught; those it let pass):")
    for entry, (met, got, let_pass) in strength.items():
        out.append(f"  {label(entry, explorer_seconds)}: {got} of {met}"
                   + (f"; passed {', '.join(let_pass)}" if let_pass else ""))
    for entry, log in left_out:
        out.append(f"Left out, as it fails on the untouched source: {entry} ({log}).")
    for name in sorted(missing):
        out.append(f"MISSING: {name} is named in the table but the build holds no such test.")
    out.append("What caught each mutant:")
    for mutant, row in rows:
        for entry, _p, _s, _n, log in row.caught_by():
            out.append(f"  {mutant.name} by {label(entry, explorer_seconds)}: "
                       f"{first_failure(os.path.join(ROOT, log))}\n    {log}")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description="The connection's mutation check (see the file's head).")
    parser.add_argument("names", nargs="*", help="the mutants to run (all when none is named)")
    parser.add_argument("--list", action="store_true", help="list the mutants and whether their text is found")
    parser.add_argument("--explorer-seconds", type=int, default=45, help="the explorer's random part (default 45)")
    parser.add_argument("--stop-at-first", action="store_true",
                        help="end a mutant's tests at the first that catches it (the table then tells less)")
    parser.add_argument("--keep-going", action="store_true",
                        help="every test runs, also after the first catch (the default; kept for old commands)")
    parser.add_argument("--only-tests", type=lambda v: [t for t in v.split(",") if t], default=None,
                        help="comma-separated: these tests alone meet each mutant (ctest name or name:filter)")
    parser.add_argument("--owner", action="store_true", help="only the mutants of the owner (" + OWNER + ")")
    parser.add_argument("--no-full-build", action="store_true",
                        help="build only each test's own program and what it needs, not everything first (enough "
                             "for tests that stage nothing else, such as the VPN tests; not the end-to-end ones)")
    parser.add_argument("--no-baseline", action="store_true", help="skip the tests on the untouched source")
    parser.add_argument("--build-dir", default="build-mutants",
                        help="below the root: the copy of the tree, its build, the logs (default build-mutants)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="build jobs (default: the cores)")
    args = parser.parse_args()

    names = {m.name for m in MUTANTS}
    unknown = [n for n in args.names if n not in names]
    if unknown:
        print("mutants: no such mutant: " + ", ".join(unknown) + " (--list lists them)", file=sys.stderr)
        return 2
    mutants = [m for m in MUTANTS if (not args.names or m.name in args.names)
               and (not args.owner or m.file.startswith(OWNER))]

    if args.list:
        for m in mutants:
            try:
                _, why = mutated(m, read(m.file))
            except OSError as e:
                why = e.strerror
            print(f"{m.name}\n    {m.breaks}\n    {m.file}\n    meets: {', '.join(meant_for(m, args.only_tests))}"
                  f"{'' if not why else chr(10) + '    STALE: ' + why}")
        return 0

    # The GUI and end-to-end tests need a display: without one, the run goes under Xvfb.
    if not os.environ.get("DISPLAY") and shutil.which("xvfb-run") and not os.environ.get("TKX_MUTANTS_XVFB"):
        os.environ["TKX_MUTANTS_XVFB"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:])

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    runner = Runner(args)
    source = Source(runner.tree)
    start = time.monotonic()
    rows = []
    try:
        os.makedirs(runner.folder, exist_ok=True)
        written = source.sync()
        print(f"mutants: {os.path.relpath(runner.tree, ROOT)} brought level with the checkout "
              f"({written} files written)", flush=True)
        runner.configure()
        if not args.no_full_build:
            runner.build_everything()
        runner.learn_tests()
        runner.check_names(mutants)
        if not args.no_baseline:
            baseline(runner, mutants)
        for i, m in enumerate(mutants, 1):
            print(f"mutants: [{i}/{len(mutants)}] {m.name}: {m.breaks}", flush=True)
            row = run_mutant(runner, source, m)
            rows.append((m, row))
            if row.verdict == "caught":
                detail = "by " + ", ".join(label(e, args.explorer_seconds) for e, *_ in row.caught_by())
            else:
                detail = row.detail
            print(f"  -> {row.verdict} {detail} ({fmt(row.whole)} for the mutant)", flush=True)
    except (KeyboardInterrupt, Interrupted) as e:
        source.restore()
        print(f"\nmutants: interrupted ({e or 'SIGINT'}); the source is as it was", file=sys.stderr)
        return 130
    finally:
        source.restore()

    table = print_table(rows, time.monotonic() - start, args.explorer_seconds, runner.left_out, runner.missing,
                        args.stop_at_first)
    print("\n" + table)
    with open(os.path.join(runner.folder, "mutants-table.txt"), "w", encoding="utf-8") as f:
        f.write(table + "\n")
    return 0 if all(r.verdict == "caught" for _, r in rows) and not runner.left_out and not runner.missing else 1


if __name__ == "__main__":
    sys.exit(main())
