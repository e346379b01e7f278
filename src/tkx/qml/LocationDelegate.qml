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
        color: row.bgColor
        FocusMark {
            shown: row.visualFocus
            gap: -3
        }
    }
    focusPolicy: Qt.TabFocus
    Keys.onReturnPressed: if (!row.checked) row.toggle()
    Keys.onEnterPressed: if (!row.checked) row.toggle()
    Keys.onDownPressed: row.stepped(1, false)
    Keys.onUpPressed: row.stepped(-1, false)
    Keys.onTabPressed: row.stepped(1, true)
    Keys.onBacktabPressed: row.stepped(-1, true)

    indicator: Image {
        x: row.width - width - 16
        y: 12
        width: 24
        height: 24
        sourceSize: Qt.size(16, 16)
        fillMode: Image.PreserveAspectFit
        source: tkxStyle.locationCheckImage
        visible: row.checked
    }

    contentItem: Item {
        // The flag with corners rounded by 4, as RoundedImage draws it, but cut by a shader
        // straight from the picture's texture: no offscreen layer for each row of a long list.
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
            source: row.delegateImage
            visible: false
        }
        ShaderEffect {
            anchors.fill: flag
            visible: flag.status === Image.Ready
            property variant source: flag
            readonly property real radius: 4
            readonly property size pixels: Qt.size(width, height)
            // Where the picture lies in the item (fitted, centred), as fractions of its size.
            readonly property rect picture: Qt.rect((1 - flag.paintedWidth / width) / 2,
                                                    (1 - flag.paintedHeight / height) / 2,
                                                    flag.paintedWidth / width, flag.paintedHeight / height)
            fragmentShader: "
                uniform sampler2D source;
                uniform lowp float qt_Opacity;
                uniform highp float radius;
                uniform highp vec2 pixels;
                uniform highp vec4 picture;
                varying highp vec2 qt_TexCoord0;
                void main() {
                    highp vec2 t = (qt_TexCoord0 - picture.xy) / picture.zw;
                    lowp vec4 color = all(greaterThanEqual(t, vec2(0.0))) && all(lessThanEqual(t, vec2(1.0)))
                        ? texture2D(source, t) : vec4(0.0);
                    // Distance outside the rounded rectangle in pixels; the edge is smoothed over one.
                    highp vec2 p = abs(qt_TexCoord0 * pixels - pixels * 0.5) - (pixels * 0.5 - vec2(radius));
                    highp float outside = length(max(p, vec2(0.0))) - radius;
                    gl_FragColor = color * clamp(0.5 - outside, 0.0, 1.0) * qt_Opacity;
                }"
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
