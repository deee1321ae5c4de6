// Renders the program's SVG artwork into the PNG files the resources carry.
// Usage: svg2png <input.svg> <output.png> [width height]
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv)
{
    // Without a display, the offscreen platform lets QGuiApplication start where no window system
    // runs, such as a build machine; a platform the caller already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The argument list counts the program itself, so 3 means input and output and 5 adds width
    // and height; a usage mistake exits with 2, apart from the 1 for bad files.
    if (args.size() != 3 && args.size() != 5) {
        std::fprintf(stderr, "usage: svg2png <input.svg> <output.png> [width height]\n");
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "svg2png: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QSize size = renderer.defaultSize();
    // A given width and height replace the SVG's own size; a word that is not a number reads as 0,
    // so "64 x" gives 64 by 0, which the empty-size check refuses.
    if (args.size() == 5)
        size = QSize(args.at(3).toInt(), args.at(4).toInt());
    if (size.isEmpty()) {
        std::fprintf(stderr, "svg2png: %s has no size\n", qPrintable(args.at(1)));
        return 1;
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The image starts transparent so the parts the artwork leaves unpainted stay see-through in
    // the PNG.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With no target rectangle the drawing is scaled to the whole image, so a given size stretches
    // the artwork to fit.
    renderer.render(&painter);
    painter.end();
    if (!image.save(args.at(2), "PNG")) {
        std::fprintf(stderr, "svg2png: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
