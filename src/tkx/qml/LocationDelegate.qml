import QtQuick 2.15
import QtQuick.Controls 2.15

// One row of the location lists: flag, name and, on the checked row, a tick. A radio row, so
// checking one row of a list unchecks the row checked before. Marked when reached with the
// keyboard; Enter or Space choose it; Down or Tab, Up or Shift+Tab ask for the next or the
// previous row (stepped, `byTab` for Tab), which its list gives the keyboard.
RadioDelegate {
    id: row

    signal stepped(int direction, bool byTab)

    property string delegateImage
    property string delegateText
    property color bgColor: "transparent"
    property color textColor: tkxStyle.descriptionTextColor

    padding: 0
    background: Rectangle {
        id: background
        color: row.bgColor
        // The keyboard's mark, made when the row is reached with the keyboard: most rows of a
        // long list never are. Round the row, from the loader at its corner (a loader of no size
        // of its own leaves the mark's size to the mark).
        Loader {
            active: row.visualFocus
            sourceComponent: FocusMark {
                shown: true
                gap: -3
                area: Qt.rect(0, 0, background.width, background.height)
            }
        }
    }
    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: if (!row.checked) row.toggle()
    Keys.onEnterPressed: if (!row.checked) row.toggle()
    Keys.onDownPressed: row.stepped(1, false)
    Keys.onUpPressed: row.stepped(-1, false)
    Keys.onTabPressed: row.stepped(1, true)
    Keys.onBacktabPressed: row.stepped(-1, true)

    // The tick, made on the checked row only.
    indicator: Loader {
        x: row.width - width - 16
        y: 12
        width: 24
        height: 24
        active: row.checked
        sourceComponent: Image {
            sourceSize: Qt.size(16, 16)
            fillMode: Image.PreserveAspectFit
            source: tkxStyle.locationCheckImage
        }
    }

    contentItem: Item {
        // The flag with corners rounded by 4, as RoundedImage draws it: the picture comes rounded
        // from RoundedFlagProvider (the location view adds it to the engine), so a row is one
        // plain picture, with no offscreen layer or drawing program of its own.
        Image {
            id: flag
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 21
            sourceSize: Qt.size(64, 42)
            fillMode: Image.PreserveAspectFit
            smooth: true
            asynchronous: true
            source: row.delegateImage === "" ? "" : "image://roundedFlag/" + encodeURIComponent(row.delegateImage)
        }
        Text {
            x: flag.x + flag.width + 16
            width: row.width - x - 56
            anchors.verticalCenter: parent.verticalCenter
            text: row.delegateText
            font.pixelSize: 16
            font.family: "Roboto"
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: row.textColor
        }
    }
}
