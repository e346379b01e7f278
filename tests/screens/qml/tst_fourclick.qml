import QtQuick 2.15
import QtTest 1.15
import com.talvex 1.0
import "qrc:/"

// The hidden gesture: four clicks within 600 ms of the first. The test plays the 600 ms
// window's clock by firing its timer, so nothing waits for real.
TestCase {
    id: testCase
    name: "FourClickHandler"
    when: windowShown
    width: 200
    height: 200

    // On the window's root: a test case is not drawn itself.
    FourClickHandler {
        id: handler
        parent: testCase.parent
        width: 200
        height: 200
    }

    function clicks(n) {
        for (var i = 0; i < n; ++i)
            mouseClick(handler)
    }

    // The window of the first click ends now.
    function windowEnds() {
        handler.clickWindow.stop()
        handler.clickWindow.triggered()
    }

    function test_fiveQuickClicksOpenTheFolderOnce() {
        var before = TkxApp.callCount("displayLogsFolder")
        clicks(5)
        compare(TkxApp.callCount("displayLogsFolder"), before + 1)
        windowEnds()
    }

    function test_aPauseStartsAgain() {
        var before = TkxApp.callCount("displayLogsFolder")
        clicks(2)
        windowEnds()
        clicks(3)
        compare(TkxApp.callCount("displayLogsFolder"), before)
        clicks(1)
        compare(TkxApp.callCount("displayLogsFolder"), before + 1)
        windowEnds()
    }

    function test_laterClicksDoNotStretchTheWindow() {
        var before = TkxApp.callCount("displayLogsFolder")
        clicks(3)
        verify(handler.clickWindow.running)
        windowEnds()
        clicks(1)
        compare(handler.clickCount, 1)
        compare(TkxApp.callCount("displayLogsFolder"), before)
        windowEnds()
    }
}
