import QtQuick 2.15
import QtQuick.Window 2.15

// What the user is likely to open next from the home page (the drawer, the locations page, the
// preferences), made once in the window's idle time, so that opening it for the first time costs
// what opening it again does. Each is made in the background (an asynchronous Loader: a little
// in each frame's spare time), drawn once out of sight under the home page (which covers the
// whole window), and let go: what stays is what its first opening would otherwise wait for, the
// compiled page, its decoded pictures, the letters of its texts and the graphics driver's
// drawing programs, both for it shown whole and for it half-faded, as the page stack's
// transition draws it. The pages are made afresh when opened, as before.
// It starts once the home page has been shown and at rest (no page moving) for a while and the
// window, shown, has drawn nothing for a second: the start's own frames come first. A step under way
// when the home page leaves (a navigation, a dialog's page) is dropped, and taken up again the
// next time the home page rests. Nothing is left running once every step was made.
Item {
    id: warm
    objectName: "warmUp"

    // The window's page stack: work is done only while its page is the home page at rest.
    property Item stack: null
    // What to make, in order: { source: a page's address, properties: a function giving the
    // properties it is made with (optional), ready: a function that says whether it can be made
    // yet and may start what it needs (optional) }.
    property var steps: []

    // How long the home page and the window rest before a step, in ms.
    property int restMs: 1000

    property int next: 0
    // A hidden or minimized window draws no frame: a step would wait there for one.
    readonly property bool homeAtRest: stack !== null && stack.currentItem !== null
                                       && stack.currentItem.objectName === "HomeForm" && !stack.busy
                                       && Window.window !== null && Window.window.visible
                                       && Window.window.visibility !== Window.Minimized
    readonly property bool done: next >= steps.length

    // True from a step's start to the frame that takes it away again: the window's frames then
    // (those of its making out of sight, the one that draws it, the one that lets it go) change
    // nothing a user sees; the start's report of when the window settled passes over them.
    readonly property bool busy: loader.active || lettingGo

    // Out of sight but for the one frame that draws a step.
    visible: loader.status === Loader.Ready && drawing

    property bool drawing: false
    property bool lettingGo: false

    // The window's frames, to rest after the last one.
    Connections {
        target: warm.Window.window
        function onFrameSwapped() {
            if (warm.lettingGo) {
                warm.lettingGo = false
            } else if (warm.drawing && loader.opacity === 1) {
                // Drawn whole: once more half-faded, as a transition draws it.
                loader.opacity = 0.5
            } else if (warm.drawing) {
                // The step was drawn: let it go, and rest before the next one.
                warm.drawing = false
                warm.lettingGo = true
                loader.active = false
                loader.opacity = 1
                warm.next += 1
            }
            // A frame puts the rest off (a timer told to restart would run even while it should not).
            if (rest.running)
                rest.restart()
        }
    }

    // No frame for restMs while the home page rests: the next step begins.
    Timer {
        id: rest
        interval: warm.restMs
        repeat: true
        running: warm.homeAtRest && !warm.done
        onTriggered: {
            if (warm.homeAtRest && !warm.done && !loader.active)
                loader.begin()
        }
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: false
        asynchronous: true

        function begin() {
            var step = warm.steps[warm.next]
            if (step.ready !== undefined && !step.ready())
                return
            setSource(step.source, step.properties !== undefined ? step.properties() : {})
            active = true
        }
        onStatusChanged: {
            if (status === Loader.Ready)
                warm.drawing = true
            else if (status === Loader.Error)
                warm.next += 1
        }
    }

    // The home page left: a step under way is dropped before anything of it shows or publishes.
    onHomeAtRestChanged: {
        if (homeAtRest)
            return
        drawing = false
        lettingGo = false
        loader.active = false
        loader.opacity = 1
    }
}
