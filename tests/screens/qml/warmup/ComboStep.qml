import QtQuick 2.15
import com.talvex 1.0
import "qrc:/PreferencesItems"

// A stand-in step of the window's warm-up shaped as the settings pages are: a combo box of theirs
// (with its popup of its own) made first, then many plain items, so that making it in the
// background takes several of the window's spare moments, with the popup already made. Tells
// `log` when it is made and let go.
Column {
    id: step
    property var log: []

    Component.onCompleted: log.push("made")
    Component.onDestruction: log.push("gone")

    Style {
        id: tkxStyle
    }
    CustomComboBox {
        width: 200
        height: 30
        model: ["English", "Русский"]
    }
    // Eight hundred squares, written out: a Repeater would make its rows only after the step's
    // own making.
    HundredSquares {}
    HundredSquares {}
    HundredSquares {}
    HundredSquares {}
    HundredSquares {}
    HundredSquares {}
    HundredSquares {}
    HundredSquares {}
}
