// Sanitizer defaults of the programs that run the application in-process: whole stack traces
// for allocations, and the leaks that are Qt's own. Qt's offscreen platform plugin leaks its
// screen at exit, c-ares its channel's buffers, and Qt Quick keeps the pages' decoded pictures
// and their textures in caches it never frees; a popup of Qt Quick Controls leaves a small
// record behind when it is destroyed.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:libcares.so\n"
           "leak:QQuickPixmap::load\n"
           "leak:QSGRenderContext::textureForFactory\n"
           "leak:QQuickTextureFactory::textureFactoryForImage\n"
           "leak:QQuickImage::updatePaintNode\n"
           "leak:QQuickPopup::~QQuickPopup\n";
}
