import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import QtTest 1.15
import com.talvex 1.0
import "qrc:/"
import "qrc:/CustomDialog"
import "qrc:/PreferencesItems"

// The shared components: what shows and what hides, the sizes that follow the scale, and
// the signals.
TestCase {
    id: testCase
    name: "Components"
    when: windowShown
    width: 360
    height: 592
    // A test case is not drawn itself: what a test must see or click goes on the window's root.
    readonly property Item stage: parent

    Style { id: tkxStyle }

    Component {
        id: dialogComponent
        CustomDialog { text: "Text of the dialog" }
    }
    Component {
        id: titledDialogComponent
        CustomDialog {
            title: "Support"
            text: "Most answers are in the FAQ; the support team answers within a day. ".repeat(3)
            contentItemLineHeight: 1.2
            footer: CustomDialogButtonBox {
                CustomDialogButton { text: "FAQ"; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
                CustomDialogButton { text: "Support"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            }
        }
    }
    Component {
        id: tipComponent
        CustomToolTip { text: "A hint" }
    }
    Component {
        id: buttonComponent
        BorderedButton { text: "Press" }
    }
    Component {
        id: hintFieldComponent
        TextEditWithHintItem { width: 300 }
    }
    Component {
        id: textWithHintComponent
        TextWithHint { width: 300; text: "Caption" }
    }
    // The home page's route-split switch, its caption wrapping as the service's Russian one does.
    Component {
        id: homeSwitchComponent
        CustomSwitch {
            width: 264
            textSize: 17
            switchWidth: 34
            switchHeight: 41
            tooltipImgWidth: 15
            tooltipImgHeight: 15
            hintFirstLineRightOffset: 8
            hintText: "Сайты вашей страны открываются напрямую, минуя VPN."
        }
    }
    TextMetrics { id: wordWidth }
    Component {
        id: busyComponent
        CustomBusyIndicator {}
    }
    Component {
        id: switchComponent
        CustomSwitch { width: 300; text: "Route split" }
    }
    Component {
        id: connectComponent
        ConnectSwitch {}
    }

    function cleanup() {
        TkxApp.guiScaleFactor = 1.0
    }

    function test_dialogHeaderOnlyWithATitle() {
        TkxApp.guiScaleFactor = 1.5
        var dialog = createTemporaryObject(dialogComponent, stage)
        dialog.open()
        tryCompare(dialog, "opened", true)
        compare(dialog.width, 420)
        compare(dialog.header.visible, false)
        compare(dialog.contentItem.topPadding, 35 * 1.5)
        dialog.title = "Title"
        compare(dialog.header.visible, true)
        compare(dialog.contentItem.topPadding, 12 * 1.5)
        compare(dialog.contentItem.font.pixelSize, 14 * 1.5)
        // A long title wraps inside the dialog and pushes the text down.
        var title = findChild(dialog, "dialogTitle")
        var oneLine = dialog.header.height
        dialog.title = "A title far too long for one line of the dialog"
        verify(title.lineCount > 1)
        verify(title.contentWidth <= dialog.width - 48 * 1.5)
        tryVerify(function() { return dialog.header.height > oneLine })
        tryVerify(function() { return dialog.contentItem.y >= dialog.header.y + dialog.header.height })
    }

    // Open while the scale changes (the program's window follows it a moment later): the dialog
    // takes the new sizes and stays centred, and no binding of it goes round in a loop.
    function test_dialogStaysCentredWhileTheScaleChanges_data() {
        return [
            { tag: "text only", component: dialogComponent },
            { tag: "title, text and buttons", component: titledDialogComponent },
        ]
    }
    function test_dialogStaysCentredWhileTheScaleChanges(data) {
        var dialog = createTemporaryObject(data.component, stage)
        dialog.open()
        tryCompare(dialog, "opened", true)
        var window = testCase.Window.window
        // The program's largest and smallest (below it the texts keep their smallest size, and
        // a dialog would no longer fit the window) and two between.
        var scales = [1.8, 0.7, 1.2, 1.0]
        for (var i = 0; i < scales.length; ++i) {
            TkxApp.guiScaleFactor = scales[i]
            compare(dialog.width, Math.round(280 * scales[i]))
            window.width = Math.round(360 * scales[i])
            window.height = Math.round(592 * scales[i])
            tryCompare(dialog.parent, "width", window.width)
            tryCompare(dialog.parent, "height", window.height)
            tryCompare(dialog, "x", Math.round((window.width - dialog.width) / 2))
            tryCompare(dialog, "y", Math.round((window.height - dialog.height) / 2))
        }
    }

    // (A font set in points reads back in pixels in QML, so the text never falls back to 14.)
    function test_toolTipTextSize() {
        TkxApp.guiScaleFactor = 2
        var tip = createTemporaryObject(tipComponent, stage)
        tip.font.pixelSize = 10
        compare(tip.contentItem.font.pixelSize, 20)
    }

    function test_disabledButtonKeepsItsColoursWithAQuietText() {
        var button = createTemporaryObject(buttonComponent, stage)
        var colour = button.contentItem.color
        compare(button.contentItem.opacity, 1.0)
        button.enabled = false
        compare(button.contentItem.opacity, 0.3)
        compare(button.contentItem.color, colour)
        compare(button.contentItem.font.capitalization, Font.AllUppercase)
    }

    function test_errorLineAndAlert() {
        var item = createTemporaryObject(hintFieldComponent, stage)
        var line = findChild(item, "errorLine")
        compare(line.visible, false)
        compare(item.field.alert, false)
        compare(item.field.bottomBorderColor, tkxStyle.textEditBorderColor)
        // A sentence of ours shows whole; the item grows by what it needs past the gap under it.
        item.errorRoomBelow = 10
        item.errorMessage = "The service's reply could not be read. Try again later or update the program."
        compare(line.visible, true)
        verify(line.lineCount >= 2, "wrapped")
        verify(!line.truncated)
        fuzzyCompare(item.height, line.y + line.height - item.errorRoomBelow, 0.01)
        compare(item.field.alert, true)
        compare(item.field.bottomBorderColor, tkxStyle.textEditBorderWarningColor)
        // A text from outside without end stops at four lines.
        item.errorMessage = "Wrong login! ".repeat(40)
        compare(line.lineCount, 4)
        verify(line.truncated)
        // Gone, it leaves the item its own height.
        item.errorMessage = ""
        compare(item.height, 46)
        compare(item.field.alert, false)
    }

    function test_noHintTextNoIconNoToolTip() {
        var item = createTemporaryObject(textWithHintComponent, stage)
        item.showHint = true
        compare(findChild(item, "hintIcon").visible, false)
        // The tooltip is made the first time it shows.
        var tip = findChild(item, "hintToolTip")
        verify(tip === null || !tip.visible)
        item.hintText = "What it does"
        compare(findChild(item, "hintIcon").visible, true)
        tryCompare(findChild(item, "hintToolTip"), "visible", true)
        item.visible = false  // its page went out of view
        tryCompare(findChild(item, "hintToolTip"), "visible", false)
    }

    // The hint icon follows the caption's last word on its last line, however the caption wraps,
    // and stays in the room left for it.
    function test_hintIconFollowsTheLastWord_data() {
        return [
            { tag: "two lines, icon at the top", text: "Местные сайты без VPN", topRight: true, lines: 2 },
            { tag: "two lines, icon centred", text: "Местные сайты без VPN", topRight: false, lines: 2 },
            { tag: "one line", text: "Местные сайты", topRight: true, lines: 1 },
        ]
    }
    function test_hintIconFollowsTheLastWord(data) {
        var item = createTemporaryObject(homeSwitchComponent, stage,
                                         { text: data.text, hintTopRightMode: data.topRight })
        var label = findChild(item, "hintCaption")
        var icon = findChild(item, "hintIcon")
        tryCompare(label, "lineCount", data.lines)
        var lineHeight = label.contentHeight / label.lineCount
        var linesTop = label.y + Math.max(0, (label.height - label.contentHeight) / 2)
        var lastLineTop = linesTop + (label.lineCount - 1) * lineHeight
        var middle = icon.y + icon.height / 2
        // Well inside the last line's band: an icon between two lines sits between their words.
        var from = lastLineTop + lineHeight / 4
        var to = linesTop + label.contentHeight
        verify(middle >= from && middle <= to, "the icon is on the last line: " + middle + " not in " + from + ".." + to)
        wordWidth.font = label.font
        wordWidth.text = data.text.split(" ").pop()
        verify(icon.x - label.x >= wordWidth.advanceWidth, "the icon is after the last word")
        verify(icon.x + icon.width <= label.x + label.width + 15 + 8, "the icon is in the room left for it")
    }

    function test_busyIndicatorTurnsOnlyWhileShownAndStartsAtZero() {
        var busy = createTemporaryObject(busyComponent, stage)
        var spinner = findChild(busy, "spinner")
        tryVerify(function() { return spinner.rotation > 0 })
        busy.visible = false
        compare(spinner.rotation, 0)
        wait(50)
        compare(spinner.rotation, 0)
        busy.visible = true
        verify(spinner.rotation < 180)
    }

    function test_switchSignals() {
        var item = createTemporaryObject(switchComponent, stage)
        var changed = createTemporaryObject(signalSpy, stage, { target: item, signalName: "switchCheckedChanged" })
        var toggled = createTemporaryObject(signalSpy, stage, { target: item, signalName: "switchToogled" })
        item.checked = true
        compare(changed.count, 1)
        compare(toggled.count, 0)
        mouseClick(findChild(item, "switch"))
        compare(item.checked, false)
        compare(changed.count, 2)
        compare(toggled.count, 1)
    }

    function test_connectSwitchOnlyReportsTheWish() {
        var item = createTemporaryObject(connectComponent, stage)
        var toggled = createTemporaryObject(signalSpy, stage, { target: item, signalName: "toggled" })
        var handle = findChild(item, "connectHandle")
        var x = handle.x
        mouseClick(item)
        compare(toggled.count, 1)
        compare(toggled.signalArguments[0][0], true)
        wait(250)
        compare(handle.x, x)
        item.isHandlerOn = true
        tryVerify(function() { return handle.x > x })
    }

    function test_themeChangeRecoloursInPlace() {
        var button = createTemporaryObject(buttonComponent, stage)
        tkxStyle.actionButtonTextColor = "#123456"
        compare(button.contentItem.color, "#123456")
    }

    // Controls that Space works, each with the one Return and Enter must work as well.
    Component {
        id: tabsComponent
        TabBar {
            width: 300
            CustomTabButton { text: "Sign In" }
            CustomTabButton { text: "Sign Up" }
        }
    }
    Component {
        id: comboComponent
        CustomComboBox {
            width: 200
            height: 30
            model: ["English", "Русский"]
        }
    }
    Component {
        id: applicationsComponent
        ListView {
            width: 300
            height: 100
            model: ListModel {
                ListElement { name: "Editor"; image: ""; checkState: 0; userAdded: 0; removed: false }
            }
            delegate: ApplicationDelegate {
                width: 300
                height: 40
            }
        }
    }

    function test_returnAndEnterDoWhatSpaceDoes_data() {
        return [
            { tag: "sign-in tab", component: tabsComponent, signalName: "toggled",
              target: function(item) { return item.itemAt(1) },
              state: function(item) { return "tab " + item.currentIndex } },
            { tag: "settings switch", component: switchComponent, signalName: "toggled",
              target: function(item) { return findChild(item, "switch") },
              state: function(item) { return "checked " + item.checked } },
            { tag: "drop-down", component: comboComponent, signalName: "",
              target: function(item) { return item },
              state: function(item) { return "open " + item.popup.visible + ", index " + item.currentIndex } },
            { tag: "application row", component: applicationsComponent, signalName: "toggled",
              target: function(item) { return item.itemAtIndex(0) },
              state: function(item) { return "checkState " + item.model.get(0).checkState } },
        ]
    }
    function test_returnAndEnterDoWhatSpaceDoes(data) {
        var window = testCase.Window.window
        window.requestActivate()
        tryCompare(window, "active", true)
        var before = ""
        var after = []
        var keys = [Qt.Key_Space, Qt.Key_Return, Qt.Key_Enter]
        for (var k = 0; k < keys.length; ++k) {
            var item = data.component.createObject(stage)
            tryVerify(function() { return data.target(item) !== null })
            var target = data.target(item)
            var spy = data.signalName === "" ? null
                    : signalSpy.createObject(stage, { target: target, signalName: data.signalName })
            target.forceActiveFocus(Qt.TabFocusReason)
            before = data.state(item)
            keyClick(keys[k])
            after.push(data.state(item) + (spy ? ", signalled " + spy.count : ""))
            if (spy)
                spy.destroy()
            if (item.popup)
                item.popup.close()
            item.destroy()
            wait(0)
        }
        verify(after[0] !== before + (data.signalName === "" ? "" : ", signalled 0"), "Space does nothing")
        compare(after[1], after[0], "Return")
        compare(after[2], after[0], "Enter")
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
