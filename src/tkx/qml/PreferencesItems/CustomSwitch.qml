import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import ".."
import "../ButtonKeys.js" as ButtonKeys

// A caption with an optional hint, and a switch at its right. switchCheckedChanged follows every
// change of the state (a binding's too), switchToogled only the user's. Reached with Tab the
// switch is marked and its hint shows, as under the mouse; Return and Enter switch it as Space
// does.
// objectNames: the inner switch is "switch"
Item {
    id: root

    property alias text: caption.text
    property alias hintText: caption.hintText
    property alias checked: control.checked
    property real switchTopMargin: 1
    property alias controlEnabled: control.enabled
    property color textColor: tkxStyle.primaryTextColor
    property alias textSize: caption.textSize
    property alias showHint: caption.showHint
    property real switchWidth: 24
    property real switchHeight: 30
    property real tooltipImgWidth: 12
    property real tooltipImgHeight: 12
    property real hintFirstLineRightOffset: 3
    property bool hintTopRightMode: false
    // The open hint's height in the window's pixels; how far under the switch's row the hint
    // opened there reaches, its shadow included, in page units (0 without a hint): a page that
    // scrolls the switch reached with Tab into view brings that room into view too.
    readonly property alias hintHeight: caption.hintHeight
    readonly property alias hintReach: caption.hintReach

    signal switchCheckedChanged(bool checked)
    signal switchToogled(bool checked)
    signal hintDismissed()

    implicitHeight: Math.max(caption.implicitHeight, switchHeight + switchTopMargin)

    RowLayout {
        anchors.fill: parent
        spacing: 8

        TextWithHint {
            id: caption
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Room at the right of the last word for the hint icon.
            Layout.rightMargin: caption.hintIconWidth + root.hintFirstLineRightOffset
            color: root.textColor
            toolTipImgWidth: root.tooltipImgWidth
            toolTipImgHeight: root.tooltipImgHeight
            hintFirstLineRightOffset: root.hintFirstLineRightOffset
            hintTopRightMode: root.hintTopRightMode
            hintByKeyboard: control.visualFocus
            onHintDismissed: root.hintDismissed()
        }

        Switch {
            id: control
            objectName: "switch"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: root.switchTopMargin
            Layout.preferredWidth: root.switchWidth + 7
            Layout.preferredHeight: root.switchHeight
            padding: 0
            background: Item {
                FocusMark {
                    shown: control.visualFocus
                    gap: 0
                    radius: 4
                }
            }
            indicator: CustomSwitchIndicator {
                control: control
                x: control.width - width - 7
                y: 0
                width: root.switchWidth
                height: root.switchHeight
                checkedColor: tkxStyle.switchEnabledCheckedColor
            }
            onCheckedChanged: root.switchCheckedChanged(checked)
            onToggled: root.switchToogled(checked)
            Keys.onReturnPressed: ButtonKeys.press(control)
            Keys.onEnterPressed: ButtonKeys.press(control)

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
