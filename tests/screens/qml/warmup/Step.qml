import QtQuick 2.15

// A stand-in step of the window's warm-up: tells `log` when it is made and let go, with the
// number of frames the window had drawn by then (`frames`, read from the test).
Rectangle {
    property string name
    property var log: []
    property var frames: function() { return 0 }

    color: "red"
    Component.onCompleted: log.push({ what: "made " + name, frames: frames() })
    Component.onDestruction: log.push({ what: "gone " + name, frames: frames() })
}
