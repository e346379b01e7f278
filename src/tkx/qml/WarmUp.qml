import QtQuick 2.15
import QtQuick.Window 2.15

// What the user may open from the home page (the drawer and every page it leads to, the
// locations page, the dialogs' look), made once in the window's idle moments, so that opening it
// for the first time costs what opening it again does. Each is made in the background (an
// asynchronous Loader: a little in each frame's spare time), drawn once out of sight (into a
// picture of its own, shown as one pixel under the home page), and let go: what stays is what
// its first opening would otherwise wait for, the compiled page, its decoded pictures, the
// letters of its texts and the graphics driver's drawing programs, both for it shown whole and
// for it half-faded, as the page stack's transition draws it. The pages are made afresh when
// opened, as before.
// It begins once the window has drawn its first frame and shows the home page, one piece at a
// time, each in an idle moment: when the window has drawn no frame for `restMs` (nothing the user
// sees is under way: no page moving, no drawer sliding, no click answered). The pieces are: making
// a step (in the background), drawing it whole, drawing it half-faded, letting it go; so a click
// waits behind at most the one piece under way. A step under way when the home page leaves (a
// navigation, a dialog's page) is dropped, and taken up again the next time the home page shows.
// Nothing is left running once every step was made.
Item {
    id: warm
    objectName: "warmUp"

    // The window's page stack: work is done only while its page is the home page, not moving.
    property Item stack: null
    // What to make, in order: { source: a page's address, properties: a function giving the
    // properties it is made with (optional), ready: a function that says whether it can be made
    // yet and may start what it needs (optional) }.
    property var steps: []

    // How long the window draws nothing before the next piece, in ms: an idle moment.
    property int restMs: 60

    property int next: 0
    // A hidden or minimized window draws no frame: a step would wait there for one.
    readonly property bool homeShown: stack !== null && stack.currentItem !== null
                                      && stack.currentItem.objectName === "HomeForm" && !stack.busy
                                      && Window.window !== null && Window.window.visible
                                      && Window.window.visibility !== Window.Minimized
    readonly property bool done: next >= steps.length

    // True from a piece that draws a step to the frame that drew it. Making a step in the
    // background draws nothing, and the frames meanwhile are the user's.
    readonly property bool busy: drawing

    // The window's pixels per unit of this item (the scale of the window's content): the step is
    // drawn at the size the window shows it, so that its letters are made at their own size.
    property real pixelScale: 1

    // A step is shown only for the frame of a piece that draws it, into a picture of its own (a
    // layer: the drawing programs, letters and pictures the window's own frames use) shown as one
    // pixel under the home page; between the pieces nothing of it is drawn, or found among what
    // the window shows.
    readonly property bool showing: drawing && loader.status === Loader.Ready

    // The window has drawn its first frame: the warm-up may begin.
    property bool windowDrawn: false
    // A piece's frame is under way.
    property bool drawing: false
    // What the step's drawn frames were: whole, then half-faded.
    property bool drawnWhole: false
    property bool drawnHalf: false

    Connections {
        target: warm.Window.window
        function onFrameSwapped() {
            warm.windowDrawn = true
            if (warm.drawing) {
                // The step's frame is on the screen (under the home page): the next piece waits
                // for the next idle moment.
                warm.drawing = false
                if (loader.opacity === 1)
                    warm.drawnWhole = true
                else
                    warm.drawnHalf = true
            }
            if (idle.running)
                idle.restart()
        }
    }

    // No frame for restMs while the home page shows: one piece.
    Timer {
        id: idle
        interval: warm.restMs
        repeat: true
        running: warm.homeShown && warm.windowDrawn && !warm.done
        onTriggered: warm.piece()
    }

    function piece() {
        if (!homeShown || done || drawing)
            return
        if (drawnHalf) {
            // Drawn both ways: let go.
            drawnWhole = false
            drawnHalf = false
            loader.active = false
            loader.opacity = 1
            next += 1
        } else if (!loader.active) {
            loader.begin()
        } else if (loader.status === Loader.Ready) {
            // Whole first, then half-faded, as a transition draws it; each one frame.
            if (drawnWhole)
                loader.opacity = 0.5
            drawing = true
            picture.scheduleUpdate()
        }
        // Still being made in the background: the next idle moment looks again.
    }

    // The step never takes the keyboard: its controls asking for it ask within this scope, and
    // Tab never reaches them (a disabled scope is out of the focus chain, also for the frame that
    // draws it, which lasts long on a busy machine).
    FocusScope {
        id: scope
        anchors.fill: parent
        focus: false
        enabled: false
        visible: warm.showing

        Loader {
            id: loader
            objectName: "warmUpStep"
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
                if (status === Loader.Error) {
                    active = false
                    warm.next += 1
                }
            }
        }

        // A click or a turn of the wheel that the home page over it lets through reaches nothing.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
    }

    // Shown all along, from the window's first frame on, and drawn anew only for a piece: the window's own items are grouped for drawing the same way before, during and
    // after the warm-up (a node that came and went with each piece changed that grouping, and
    // with it a few of the home page's pixels by one shade). Once every step is made it keeps a
    // picture of one pixel.
    ShaderEffectSource {
        id: picture
        width: 1
        height: 1
        // Drawn when a piece asks, not whenever the scope changes.
        live: false
        // The scope, not the Loader: a layer leaves out its source's own opacity, and the
        // Loader's is the fade.
        sourceItem: scope
        hideSource: true
        textureSize: warm.done ? Qt.size(1, 1)
                               : Qt.size(Math.ceil(warm.width * warm.pixelScale),
                                         Math.ceil(warm.height * warm.pixelScale))
    }

    // The home page left: a step under way is dropped before anything of it shows. One still
    // being made is finished first, there and then (a Loader told to load synchronously
    // completes its load): Qt Quick cannot take apart a page whose making stopped half-way when
    // it holds a combo box with a popup of its own (the popup's pane goes back to a part already
    // freed), and the program crashed when a sign-out left the home page during the warm-up.
    onHomeShownChanged: {
        if (homeShown)
            return
        drawing = false
        drawnWhole = false
        drawnHalf = false
        if (loader.status === Loader.Loading)
            loader.asynchronous = false
        loader.active = false
        loader.asynchronous = true
        loader.opacity = 1
    }
}
