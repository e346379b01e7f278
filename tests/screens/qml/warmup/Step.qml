import QtQuick 2.15

// A stand-in step of the window's warm-up: tells `log` when it is made and let go, with the
// number of frames the window had drawn by then (`frames`, read from the test), and the
// opacities it was shown with (in its entry "made").
Rectangle {
    id: step
    property string name
    property var log: []
    property var frames: function() { return 0 }
    property var entry: ({})

    color: "red"
    Component.onCompleted: {
        entry = { what: "made " + name, frames: frames(), opacities: [] }
        log.push(entry)
    }
    Component.onDestruction: log.push({ what: "gone " + name, frames: frames() })

    // The opacities it was shown with, each once: shown (its Loader's parent, the warm-up's
    // scope, visible) and its Loader faded.
    readonly property bool shown: parent !== null && parent.parent !== null && parent.parent.visible
    readonly property real fade: parent !== null ? parent.opacity : 1
    function note() {
        var drawn = entry.opacities
        if (shown && (drawn.length === 0 || drawn[drawn.length - 1] !== fade))
            drawn.push(fade)
    }
    onShownChanged: note()
    onFadeChanged: note()
}
