import QtQuick 2.15
import QtQuick.Controls 2.15
import com.talvex 1.0
import ".."

// A drop-down of the settings pages: the current text at the right, a small triangle, and a popup
// of radio rows with the current one ticked. Reached with Tab it is marked; Return and Enter
// open the list as Space does (and choose in it as Qt's box has them do).
ComboBox {
    id: control

    readonly property real s: TkxApp.guiScaleFactor
    property real minimumWidth: 200 * s
    property real fixWidth: 0
    property real indicatorRotationAngle: 0
    property real indicatorBottomMargin: 0
    property string defaultText: ""
    property int horizontalTextAlignment: Text.AlignRight

    function repaint() {
        arrow.requestPaint()
    }

    // Opened when the key is let go, as Space opens it: the box itself would take the release
    // of a key that opened the list for the choice of its highlighted row.
    property bool openingByKeys: false
    function openingKey(event) {
        return event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    }
    Keys.onPressed: {
        if (openingKey(event) && !popup.visible) {
            if (!event.isAutoRepeat)
                openingByKeys = true
            event.accepted = true
        }
    }
    Keys.onReleased: {
        if (!openingKey(event) || !openingByKeys)
            return
        event.accepted = true
        if (event.isAutoRepeat)
            return
        openingByKeys = false
        popup.open()
    }

    background: Item {
        FocusMark {
            shown: control.visualFocus
            gap: 0
            radius: 4
        }
    }

    contentItem: Text {
        objectName: "comboText"
        text: control.defaultText !== "" ? control.defaultText : control.displayText
        font.pixelSize: tkxStyle.textSize(15, TkxApp.guiScaleFactor)
        font.family: "Roboto"
        color: tkxStyle.primaryTextColor
        rightPadding: 25
        horizontalAlignment: control.horizontalTextAlignment
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Canvas {
        id: arrow
        width: 10
        height: 10
        x: control.width - width
        y: (control.height - height) / 2 - control.indicatorBottomMargin
        rotation: control.indicatorRotationAngle
        property color fill: tkxStyle.comboBoxIndicatorColor
        onFillChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = fill
            ctx.beginPath()
            ctx.moveTo(0, 2)
            ctx.lineTo(10, 2)
            ctx.lineTo(5, 8)
            ctx.closePath()
            ctx.fill()
        }
        Connections {
            target: control
            function onPressedChanged() { arrow.requestPaint() }
        }
    }

    delegate: RadioDelegate {
        id: row
        width: control.popup.width
        padding: 8 * control.s
        text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole])
                               : modelData
        checked: control.currentIndex === index
        highlighted: control.highlightedIndex === index
        indicator: Image {
            x: row.width - width - 8 * control.s
            anchors.verticalCenter: parent.verticalCenter
            width: 16 * control.s
            height: 16 * control.s
            source: "qrc:/Resources/Tick.svg"
            visible: row.checked
        }
        contentItem: Text {
            font.family: "Roboto"
            text: row.text
            font.pixelSize: tkxStyle.textSize((control.font.pixelSize > 0 ? control.font.pixelSize : 14) * control.s, 1)
            color: tkxStyle.comboBoxPopupItemTextColor
            elide: Text.ElideRight
            rightPadding: 24 * control.s
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: row.highlighted ? tkxStyle.comboBoxPopupSelectedItemBgColor : "transparent"
        }
    }

    popup: Popup {
        y: control.height - 1
        x: control.width - 230
        width: Math.max(list.contentWidthNeeded, control.minimumWidth) + 15 * control.s
        padding: 0
        implicitHeight: list.contentHeight

        contentItem: ListView {
            id: list
            readonly property real contentWidthNeeded: {
                var widest = 0
                for (var i = 0; i < count; ++i) {
                    var it = itemAtIndex(i)
                    if (it)
                        widest = Math.max(widest, it.implicitWidth)
                }
                return widest
            }
            clip: true
            interactive: false
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }

        background: Item {
            DrawnShadow {
                anchors.fill: plate
                source: plate
                horizontalOffset: 1
                verticalOffset: 1
                radius: 8
                samples: 16
                color: "#80000000"
            }
            Rectangle {
                id: plate
                anchors.fill: parent
                radius: 4
                color: tkxStyle.comboBoxPopupItemBgColor
            }
        }
    }
}
