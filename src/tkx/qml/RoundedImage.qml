import QtQuick 2.15
import QtGraphicalEffects 1.15

// A picture with corners rounded by 4.
Image {
    id: image

    layer.enabled: true
    layer.effect: OpacityMask {
        maskSource: Item {
            width: image.width
            height: image.height
            Rectangle {
                anchors.fill: parent
                radius: 4
            }
        }
    }
}
