import QtQuick 2.15
import QtGraphicalEffects 1.15

// A drop shadow made only where the scene graph draws shader effects. Setting up a blur opens a
// graphics context of its own to learn the driver's limits: a window drawn in software would pay
// for that driver, its threads and its memory at start without ever showing the shadow.
// Takes the DropShadow properties the pages set, with DropShadow's own defaults.
Loader {
    id: gate

    property Item source
    property real horizontalOffset: 0
    property real verticalOffset: 0
    property int samples: 9
    property real radius: Math.floor(samples / 2)
    property color color: "black"

    active: GraphicsInfo.shaderType !== GraphicsInfo.UnknownShadingLanguage
    sourceComponent: DropShadow {
        source: gate.source
        horizontalOffset: gate.horizontalOffset
        verticalOffset: gate.verticalOffset
        samples: gate.samples
        radius: gate.radius
        color: gate.color
    }
}
