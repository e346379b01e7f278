import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import "qrc:/"

// The window's warm-up: from the home page's first frame on, in the window's idle moments, each
// step is made in turn, drawn (whole, then half-faded, each in a frame of its own) and let go;
// nothing before the home page shows, nothing while the window keeps drawing or is hidden, a
// step under way dropped when the home page leaves (and made later; one still being made is
// finished first), and nothing left running once every step was made.
TestCase {
    id: testCase
    name: "WarmUp"
    when: windowShown
    width: 360
    height: 592
    readonly property Item stage: parent

    property int frames: 0
    Connections {
        target: testCase.Window.window
        function onFrameSwapped() { testCase.frames += 1 }
    }

    // What the warm-up watches of the page stack: the page on top and whether one moves.
    Component {
        id: stackStandIn
        Item {
            property Item currentItem: null
            property bool busy: false
        }
    }
    Component {
        id: page
        Item {}
    }
    Component {
        id: warmUpOf
        WarmUp { anchors.fill: parent; restMs: 100 }
    }
    Component {
        id: spinner
        Rectangle {
            width: 10
            height: 10
            RotationAnimation on rotation { from: 0; to: 360; duration: 500; loops: Animation.Infinite }
        }
    }

    // A warm-up of steps "a" and "b" over a stack whose page is not the home page yet.
    function makeWarmUp(log) {
        var stack = createTemporaryObject(stackStandIn, stage)
        var step = function(name) {
            return { source: Qt.resolvedUrl("warmup/Step.qml"),
                     properties: function() { return { name: name, log: log, frames: function() { return testCase.frames } } } }
        }
        var warm = createTemporaryObject(warmUpOf, stage, { stack: stack, steps: [step("a"), step("b")] })
        return { stack: stack, warm: warm }
    }
    function home(name) {
        return createTemporaryObject(page, stage, { objectName: name === undefined ? "HomeForm" : name })
    }
    function whats(log) {
        return log.map(function(entry) { return entry.what })
    }

    function test_eachStepIsMadeDrawnAndLetGoInTurnOnceTheHomePageShows() {
        var log = []
        var w = makeWarmUp(log)
        // The frames drawn by the moment the last step was let go: that moment asks for one more
        // frame (the step taken off the window, its picture shrunk to one pixel), which a busy
        // machine may draw well after the warm-up says it is done.
        var framesWhenDone = -1
        w.warm.doneChanged.connect(function() { if (w.warm.done) framesWhenDone = frames })
        w.stack.currentItem = home("LocationsForm")
        wait(400)
        compare(whats(log), [], "not before the home page")
        w.stack.currentItem = home()
        w.stack.busy = true
        wait(400)
        compare(whats(log), [], "not while the page moves")
        w.stack.busy = false
        tryCompare(w.warm, "done", true, 10000)
        compare(whats(log), ["made a", "gone a", "made b", "gone b"])
        // Made, drawn whole, drawn half-faded, let go: each in a frame of its own.
        verify(log[1].frames >= log[0].frames + 2, "a was drawn twice before it went")
        verify(log[3].frames >= log[2].frames + 2, "b was drawn twice before it went")
        compare(log[0].opacities, [1, 0.5], "a drawn whole, then half-faded")
        compare(log[2].opacities, [1, 0.5], "b drawn whole, then half-faded")
        tryCompare(w.warm, "busy", false)
        compare(w.warm.showing, false)
        // Nothing left to run: once the frame of the last letting go is drawn, the window stays
        // still.
        verify(framesWhenDone >= 0)
        tryVerify(function() { return frames > framesWhenDone }, 5000, "the last step's going drawn")
        var before = frames
        wait(400)
        compare(frames, before)
    }

    function test_nothingIsMadeWhileTheWindowKeepsDrawingOrIsHidden() {
        var log = []
        var w = makeWarmUp(log)
        // Idle moments of a third of a second: the spinner's frames come far more often, even on
        // a busy machine.
        w.warm.restMs = 300
        var moving = createTemporaryObject(spinner, stage)
        w.stack.currentItem = home()
        wait(900)
        compare(whats(log), [])
        var window = testCase.Window.window
        window.hide()
        moving.destroy()
        wait(600)
        compare(whats(log), [], "not while the window is hidden")
        window.show()
        tryCompare(w.warm, "done", true, 10000)
    }

    function test_aStepUnderWayIsDroppedWhenTheHomePageLeavesAndMadeLater() {
        var log = []
        var w = makeWarmUp(log)
        w.stack.currentItem = home()
        tryVerify(function() { return whats(log).length > 0 }, 10000)
        w.stack.currentItem = home("PreferencesForm")
        compare(whats(log), ["made a", "gone a"], "dropped at once")
        wait(400)
        compare(whats(log).length, 2, "nothing more away from the home page")
        w.stack.currentItem = home()
        tryCompare(w.warm, "done", true, 10000)
        compare(whats(log).slice(-2), ["made b", "gone b"])
    }

    // The home page left again and again at a different moment of the step's making, a combo box
    // of the settings pages (with its popup of its own) made first: each step still being made is
    // finished before it goes. Taken apart half-made, such a page crashed the program (the popup's
    // pane went back to a part already freed) when a sign-out left the home page during the
    // warm-up.
    function test_aStepStillBeingMadeWhenTheHomePageLeavesIsFinishedBeforeItGoes() {
        var log = []
        var stack = createTemporaryObject(stackStandIn, stage)
        var step = { source: Qt.resolvedUrl("warmup/ComboStep.qml"), properties: function() { return { log: log } } }
        var warm = createTemporaryObject(warmUpOf, stage, { stack: stack, restMs: 1, steps: [step] })
        var loader = findChild(warm, "warmUpStep")
        verify(loader)
        var homePage = home()
        var otherPage = home("LoginForm")
        var midWay = 0
        for (var round = 0; round < 600 && midWay < 100; ++round) {
            // A step made, drawn and let go before the page left is made again.
            if (warm.done)
                warm.next = 0
            stack.currentItem = homePage
            // Begun: looked at more often than tryVerify does, since a step takes only a few
            // frames to make.
            for (var spins = 0; spins < 10000 && !loader.active; ++spins)
                wait(1)
            verify(loader.active, "the step was begun")
            // A different moment of its making each round.
            wait(round % 40)
            if (loader.status === Loader.Loading)
                midWay += 1
            stack.currentItem = otherPage
            compare(loader.active, false, "dropped at once")
            compare(log.length % 2, 0, "each step made was let go")
        }
        verify(midWay >= 100, "left while the step was still being made " + midWay + " times in " + round + " rounds")
    }

    // A step is drawn into the window for a frame (long on a busy machine): the keyboard's Tab
    // must not land on its controls then, where nothing of them shows afterwards.
    function test_theKeyboardNeverReachesAStepsControls() {
        var log = []
        var stack = createTemporaryObject(stackStandIn, stage)
        var step = { source: Qt.resolvedUrl("warmup/ComboStep.qml"), properties: function() { return { log: log } } }
        var warm = createTemporaryObject(warmUpOf, stage, { stack: stack, steps: [step] })
        var loader = findChild(warm, "warmUpStep")
        verify(loader)
        stack.currentItem = home()
        tryVerify(function() { return loader.status === Loader.Ready }, 10000, "the step was made")
        var combo = null
        for (var i = 0; i < loader.item.children.length && !combo; ++i)
            if (loader.item.children[i].activeFocusOnTab)
                combo = loader.item.children[i]
        verify(combo, "the stand-in's combo box takes the keyboard where it is shown")
        verify(!combo.enabled, "the step's combo box is within Tab's reach")
    }
}
