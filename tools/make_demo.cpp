// Makes the bundled demo recording: a few seconds of a desktop (wallpaper, an editor and a
// file list window, a dock) in which the user clicks into the editor, types a few lines of
// code (with one typo fixed by backspace), then picks a file and presses "open". The
// screen is drawn with the project's image engine and encoded like the recorder does it
// (H.264 in a fragmented QuickTime movie, only changed pictures, at their capture times);
// the pointer, clicks and keys go to events.json, exactly as a real recording stores them.
//
//   make_demo <folder>                              writes <folder>/raw.mov and events.json
//   make_demo --relocate <events> <movie> <copy>    writes a copy of <events> pointing at <movie>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compose/Image.h"
#include "compose/ImageRender.h"
#include "model/RecordingSession.h"
#include "media/MovieWriter.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace reelwright;

namespace {

constexpr int screenW = 1440;
constexpr int screenH = 900;
constexpr double captureRate = 60;  // the screen is looked at 60 times a second

// ---- a 5 x 7 pixel font, enough for lower-case code ---------------------------------

const std::map<char, std::array<const char*, 7>>& font() {
    // Built once, on the first call, and shared after that. A glyph is seven rows of five columns,
    // and '#' marks a painted cell. A character without an entry, such as the space, is skipped by
    // Canvas::text but still takes up its width.
    static const std::map<char, std::array<const char*, 7>> glyphs = {
        {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
        {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
        {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."}},
        {'d', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"}},
        {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
        {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."}},
        {'g', {".....", ".####", "#...#", "#...#", ".####", "....#", ".###."}},
        {'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
        {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
        {'j', {"...#.", ".....", "..##.", "...#.", "...#.", "#..#.", ".##.."}},
        {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
        {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"}},
        {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
        {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
        {'p', {".....", ".....", "####.", "#...#", "####.", "#....", "#...."}},
        {'q', {".....", ".....", ".##.#", "#..##", ".####", "....#", "....#"}},
        {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
        {'s', {".....", ".....", ".###.", "#....", ".###.", "....#", "####."}},
        {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."}},
        {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
        {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
        {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."}},
        {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
        {'y', {".....", ".....", "#...#", "#...#", ".####", "....#", ".###."}},
        {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
        {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
        {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
        {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
        {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
        {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
        {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
        {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
        {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
        {'{', {"...#.", "..#..", "..#..", ".#...", "..#..", "..#..", "...#."}},
        {'}', {".#...", "..#..", "..#..", "...#.", "..#..", "..#..", ".#..."}},
        {';', {".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."}},
        {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
        {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
        {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
        {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
        {'"', {".#.#.", ".#.#.", ".#.#.", ".....", ".....", ".....", "....."}},
        {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
        {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
        {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
        {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
        {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
        {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
        {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    };
    return glyphs;
}

// Held in r, g, b order; Canvas::fill swaps it to the blue-first order of the pixels.
struct RGB8 {
    std::uint8_t r, g, b;
};

/// Premultiplied opaque BGRA canvas, row 0 at the top, painted directly.
struct Canvas {
    int width, height;
    std::vector<std::uint8_t> pixels;
    // The vector starts zeroed, so a new canvas is transparent black until something is filled or
    // rendered into it.
    Canvas(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h * 4) {}

    // The loops are clipped to the canvas, so a rectangle partly or wholly outside paints only
    // what fits and never writes out of bounds. Alpha is set to 255, which is why the colour needs
    // no premultiplying.
    void fill(int x, int y, int w, int h, RGB8 c) {
        for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy)
            for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx) {
                std::uint8_t* p = &pixels[(std::size_t(yy) * width + xx) * 4];
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
            }
    }
    /// Lower-case text from its top-left corner, `scale` pixels per font pixel; returns the
    /// x after the last character.
    int text(int x, int y, const std::string& s, RGB8 c, int scale = 2) {
        for (char ch : s) {
            // The cast comes first because std::tolower is undefined for negative char values.
            const char key = char(std::tolower(static_cast<unsigned char>(ch)));
            auto g = font().find(key);
            if (g != font().end())
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (g->second[row][col] == '#') fill(x + col * scale, y + row * scale, scale, scale, c);
            // Five columns plus one of space, so 12 pixels a character at the default scale.
            // Spaces and unknown characters advance too, which keeps the text on a fixed grid; the
            // caret in drawScreen counts on those 12 pixels.
            x += 6 * scale;
        }
        return x;
    }
};

/// Image-engine rectangle from top-down screen coordinates.
Rect topDown(double x, double top, double w, double h) { return {x, screenH - top - h, w, h}; }

Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }

// ---- the scene ------------------------------------------------------------------------

struct WindowBox {
    // Top-down screen pixels; topDown() turns them into the image engine's coordinates, where y
    // grows upward.
    double x, top, w, h;
};
constexpr WindowBox editor{110, 80, 830, 580};
constexpr WindowBox files{985, 150, 380, 540};
constexpr double titleH = 34;
constexpr int lineH = 24;
// 110 + 64 = 174, which leaves room for the 48-pixel gutter with the line numbers.
constexpr int textLeft = int(editor.x) + 64;
// 80 + 34 + 20 = 134, the top of the first text line; line i starts at 134 + 24 * i.
constexpr int textTop = int(editor.top + titleH) + 20;
constexpr int rowH = 34;
constexpr int listTop = int(files.top + titleH) + 14;

const std::vector<std::string> fileNames = {"capture.rs", "camera.rs", "compose.rs", "cursor.rs", "export.rs",
                                            "main.rs", "sounds.rs", "timeline.rs", "zoom.rs"};
// Index into fileNames, here "export.rs". drawScreen writes that name itself as the editor's title
// once the file is open, so the two must change together.
constexpr int chosenFile = 4;
// 150 + 540 - 56 = 634. With openX at 1235 this is the button's top-left corner, shared by
// chrome(), drawScreen() and the pointer's path, so the click lands on the button that is drawn.
constexpr double openTop = files.top + files.h - 56;
constexpr double openX = files.x + files.w - 130;

/// The window chrome, wallpaper, menu bar and dock: drawn once with the image engine.
Image chrome() {
    const double W = screenW, H = screenH;
    // The gradient runs from the top left to the bottom right corner, because y = H is the top
    // edge in engine coordinates.
    Image scene = Image::linearGradient({0, H}, rgb(0.09, 0.20, 0.33), {W, 0}, rgb(0.33, 0.17, 0.38)).cropped({0, 0, W, H});
    // Soft light blobs on the wallpaper.
    scene = Image::roundedRectangle(topDown(820, 520, 700, 520), 260, rgb(0.55, 0.35, 0.65, 0.35)).blurred(90).over(scene);
    scene = Image::roundedRectangle(topDown(-120, 40, 600, 420), 200, rgb(0.20, 0.55, 0.65, 0.30)).blurred(80).over(scene);
    // Puts one window on top of the picture it is given and returns the result, so calls stack in
    // the order they are made.
    auto window = [&](const WindowBox& b, Image under) {
        const Rect body = topDown(b.x, b.top, b.w, b.h);
        // Moved 10 down, since a smaller y is lower here, so the shadow shows mostly below the
        // window.
        Image shadow = Image::roundedRectangle({body.x, body.y - 10, body.width, body.height}, 12, rgb(0, 0, 0, 0.45)).blurred(18);
        Image frame = Image::roundedRectangle(body, 12, rgb(0.985, 0.985, 0.985));
        // Drawn 12 taller than the title bar and then cropped to its height: this cuts off the
        // rounded lower corners, and the bar meets the line below it with a straight edge.
        Image title = Image::roundedRectangle(topDown(b.x, b.top, b.w, titleH + 12), 12, rgb(0.90, 0.90, 0.92))
                          .cropped(topDown(b.x, b.top, b.w, titleH));
        Image line = Image::color(rgb(0.80, 0.80, 0.83)).cropped(topDown(b.x, b.top + titleH, b.w, 1));
        // Read from the inside out: the shadow goes on first and the title's line last. Another
        // order would hide the title bar behind the frame.
        Image out = line.over(title.over(frame.over(shadow.over(under))));
        const Color lights[3] = {rgb(0.99, 0.37, 0.34), rgb(0.99, 0.74, 0.18), rgb(0.16, 0.79, 0.25)};
        for (int i = 0; i < 3; ++i)
            out = Image::roundedRectangle(topDown(b.x + 16 + i * 22, b.top + 11, 12, 12), 6, lights[i]).over(out);
        return out;
    };
    scene = window(editor, scene);
    scene = window(files, scene);
    // Editor gutter.
    scene = Image::color(rgb(0.95, 0.95, 0.96)).cropped(topDown(editor.x, editor.top + titleH + 1, 48, editor.h - titleH - 13)).over(scene);
    // The "open" button.
    scene = Image::roundedRectangle(topDown(openX, openTop, 110, 34), 8, rgb(0.20, 0.47, 0.96)).over(scene);
    // Menu bar and dock.
    scene = Image::color(rgb(0.10, 0.10, 0.12, 0.85)).cropped(topDown(0, 0, W, 28)).over(scene);
    const Rect dock = topDown(W / 2 - 230, H - 74, 460, 62);
    scene = Image::roundedRectangle(dock, 18, rgb(1, 1, 1, 0.22)).over(scene);
    const Color icons[6] = {rgb(0.26, 0.52, 0.96), rgb(0.96, 0.42, 0.26), rgb(0.30, 0.78, 0.45),
                            rgb(0.98, 0.78, 0.22), rgb(0.62, 0.40, 0.90), rgb(0.35, 0.35, 0.40)};
    for (int i = 0; i < 6; ++i)
        scene = Image::roundedRectangle(topDown(W / 2 - 214 + i * 74, H - 66, 46, 46), 11, icons[i]).over(scene);
    // The blurred blobs reach past the screen, one starting at x = -120 and one ending at 1520, so
    // the result is cut back to the screen's size.
    return scene.cropped({0, 0, W, H});
}

/// One step of the user's typing: a character, or '\b' for backspace.
struct Keystroke {
    // Seconds on the movie's clock, the same one the clicks and the pointer use.
    double t;
    char c;
};

// The leading spaces are not typed: stateAt() recreates them from the braces, so a line indented
// in some other way would show differently from what stands here. typing() also expects "render"
// on the line with index 3.
const std::vector<std::string> program = {
    "fn main() {",
    "    let frames = capture(\"desk\");",
    "    for f in frames {",
    "        render(f, zoom(2.0));",
    "    }",
    "}",
};

std::vector<Keystroke> typing(double start) {
    // The fixed seed gives the same key times on each run with the same standard library; the
    // distribution's exact output may differ between libraries.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> gap(0.035, 0.085);
    std::vector<Keystroke> keys;
    double t = start;
    auto press = [&](char c, double extra = 0) {
        // The gap is added before the key is stored, so the first key comes 35 to 85 ms after
        // `start`. Gaps are positive, so times strictly increase, and stateAt() needs that order.
        t += gap(rng) + extra;
        keys.push_back({t, c});
    };
    for (std::size_t line = 0; line < program.size(); ++line) {
        const std::string& text = program[line];
        std::size_t i = text.find_first_not_of(' ');  // the editor indents by itself
        for (; i < text.size(); ++i) {
            // Types "rendre", deletes two letters to leave "rend", then adds "er" to make
            // "render".
            if (line == 3 && text.compare(i, 6, "render") == 0) {
                for (char c : std::string("rendre")) press(c);  // a slip, corrected
                // The additional quarter second is the pause in which the user notices the slip.
                press('\b', 0.25);
                press('\b');
                for (char c : std::string("er")) press(c);
                // Together with the loop's own ++i this steps over the six letters of "render"
                // just handled.
                i += 5;
                continue;
            }
            press(text[i], text[i] == ' ' ? 0.03 : 0);
        }
        // No Enter after the last line, so the last key is its closing brace.
        if (line + 1 < program.size()) press('\n', 0.12);
    }
    return keys;
}

/// What the screen shows at a time; equal states give identical pictures.
struct ScreenState {
    std::vector<std::string> lines;  // the editor's text
    bool caret = false;
    bool editorFocused = false;
    // An index into fileNames, or -1 while no file is selected.
    int selected = -1;
    bool pressed = false;
    bool opened = false;
    // makeDemo() drops a picture whose state equals the one before, so whatever can change the
    // drawing must be a member here; a change kept elsewhere would not reach the movie. The
    // defaulted comparison takes in new members by itself.
    bool operator==(const ScreenState&) const = default;
};

struct Script {
    // In ascending time order. The keys lie between focusClick and selectClick, and openClick
    // comes last.
    std::vector<Keystroke> keys;
    double focusClick, selectClick, openClick;
};

// Replays the keys from the start on each call and keeps nothing between calls, so the result
// depends only on the script and the time.
ScreenState stateAt(const Script& s, double t) {
    ScreenState st;
    // The second, empty line is where typing begins. `lines` is never empty from here on, which
    // makes the calls to back() valid.
    st.lines = {"// demo: capture and render", ""};
    // Counting from the click shows the caret as soon as the editor gets the focus, before the
    // first key.
    double lastKey = s.focusClick;
    for (const Keystroke& k : s.keys) {
        if (k.t > t) break;
        lastKey = k.t;
        if (k.c == '\n') {
            // Keep the indentation of the line being left, one level deeper after "{".
            const std::string& prev = st.lines.back();
            std::size_t indent = prev.find_first_not_of(' ');
            // A line that is empty or all spaces gives no indentation.
            if (indent == std::string::npos) indent = 0;
            if (!prev.empty() && prev.back() == '{') indent += 4;
            // After "    for f in frames {" the indent is 4 + 4 = 8. It is worked out beforehand
            // because `prev` points into the vector, and adding a line may move its strings.
            st.lines.emplace_back(indent, ' ');
        } else if (k.c == '\b') {
            // On an empty line backspace does nothing; it does not join the line to the one above.
            if (!st.lines.back().empty()) st.lines.back().pop_back();
        } else {
            // Only when the line holds nothing but indentation. After the render line a new line
            // starts with 8 spaces, so '}' lands at column 4; the next line starts with 4, and its
            // '}' lands at column 0.
            if (k.c == '}' && st.lines.back().size() >= 4 && st.lines.back().find_first_not_of(' ') == std::string::npos)
                st.lines.back().resize(st.lines.back().size() - 4);  // a closing brace steps back out
            st.lines.back() += k.c;
        }
    }
    // Selecting a file takes the focus away, which also hides the caret for the rest of the movie.
    st.editorFocused = t >= s.focusClick && t < s.selectClick;
    // The caret blinks (0.5 s on, 0.5 s off) except right after a key.
    st.caret = st.editorFocused && std::fmod(t - lastKey, 1.0) < 0.5;
    st.selected = t >= s.selectClick ? chosenFile : -1;
    // The button looks pressed for 0.15 s, and the file opens at the moment it is released, so
    // `pressed` and `opened` are never both true.
    st.pressed = t >= s.openClick && t < s.openClick + 0.15;
    st.opened = t >= s.openClick + 0.15;
    return st;
}

const RGB8 ink{40, 42, 48}, keyword{170, 55, 160}, literal{200, 95, 30}, call{35, 110, 200}, comment{130, 135, 140};

// Splits the line into words, strings, digits and single characters and paints them from left to
// right, each starting at the x that Canvas::text returned for the one before. Each branch moves
// `i` on by at least one, so the loop ends.
void paintCode(Canvas& c, const std::string& line, int x, int y) {
    static const std::vector<std::string> keywords = {"fn", "let", "for", "in"};
    const std::size_t first = line.find_first_not_of(' ');
    // A line that starts with "//" after its indentation is painted whole in the comment colour.
    if (first != std::string::npos && line.compare(first, 2, "//") == 0) {
        c.text(x, y, line, comment);
        return;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::isalpha(static_cast<unsigned char>(line[i])) || line[i] == '_') {
            std::size_t j = i;
            while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
            const std::string word = line.substr(i, j - i);
            RGB8 colour = ink;
            // Keywords are tested first, then a word directly before "(" counts as a call: in "fn
            // main() {", `fn` gets the keyword colour and `main` the call colour.
            if (std::find(keywords.begin(), keywords.end(), word) != keywords.end()) colour = keyword;
            else if (j < line.size() && line[j] == '(') colour = call;
            x = c.text(x, y, word, colour);
            i = j;
        } else if (line[i] == '"') {
            std::size_t j = line.find('"', i + 1);
            // Lines are also painted half typed, so a string may have no closing quote yet; it
            // then runs to the end of the line.
            j = j == std::string::npos ? line.size() : j + 1;
            x = c.text(x, y, line.substr(i, j - i), literal);
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(line[i]))) {
            // One digit at a time, so in "2.0" the point between the digits gets the plain ink
            // colour.
            x = c.text(x, y, std::string(1, line[i]), literal);
            ++i;
        } else {
            x = c.text(x, y, std::string(1, line[i]), ink);
            ++i;
        }
    }
}

/// The whole picture for a state: the engine's chrome, text painted on it, and the
/// state's highlights composed by the engine.
void drawScreen(const ScreenState& st, const Canvas& base, MovieWriter::Frame& out) {
    // A fresh copy for each picture, so text painted for one state never stays in `base` for the
    // next.
    auto canvas = std::make_shared<Canvas>(base);
    Canvas& c = *canvas;
    // Editor text, line numbers and caret.
    for (std::size_t i = 0; i < st.lines.size(); ++i) {
        const int y = textTop + int(i) * lineH;
        c.text(int(editor.x) + 14, y, std::to_string(i + 1), RGB8{150, 152, 158});
        paintCode(c, st.lines[i], textLeft, y);
    }
    // 12 is the character width at scale 2: after "    let" the caret stands at 174 + 7 * 12 =
    // 258. It is 20 high and starts 3 above the 14-pixel text, so it reaches 3 below it as well.
    if (st.caret) c.fill(textLeft + int(st.lines.back().size()) * 12, textTop + int(st.lines.size() - 1) * lineH - 3, 2, 20, ink);
    c.text(int(editor.x + editor.w / 2 - 60), int(editor.top) + 11, st.opened ? "export.rs" : "main.rs",
           st.editorFocused ? RGB8{50, 50, 55} : RGB8{140, 140, 146});
    for (std::size_t i = 0; i < fileNames.size(); ++i)
        c.text(int(files.x) + 44, listTop + int(i) * rowH + 10, fileNames[i],
               int(i) == st.selected ? RGB8{255, 255, 255} : ink);

    Image screen = Image::fromBGRA(c.pixels.data(), c.width, c.height, std::ptrdiff_t(c.width) * 4, canvas);
    // Selection and button press as engine layers (the selected row's text stays readable:
    // the highlight goes under a re-drawn row).
    if (st.selected >= 0) {
        const double rowTop = listTop + st.selected * rowH;
        // 356 x 30 pixels, placed 12 right of the window's edge and 2 below the row's top. The
        // name at (32, 8) thus falls on (1029, 344), exactly over the one already painted on the
        // canvas, and does not jump when the row is selected.
        Canvas row(int(files.w) - 24, rowH - 4);
        row.fill(0, 0, row.width, row.height, RGB8{38, 110, 235});
        row.text(32, 8, fileNames[std::size_t(st.selected)], RGB8{255, 255, 255});
        Image label = Image::fromBGRA(row.pixels.data(), row.width, row.height, std::ptrdiff_t(row.width) * 4);
        const Rect box = topDown(files.x + 12, rowTop + 2, row.width, row.height);
        Image mask = Image::roundedRectangle(box, 7, rgb(1, 1, 1));
        // The row's canvas is a plain rectangle; the mask gives the highlight its rounded corners
        // and lets the screen show outside them.
        screen = Image::blend(label.translated(box.x, box.y), screen, mask);
    }
    // Drawn after the selection, which would otherwise cover the chosen row's icon.
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        const Color icon = i == std::size_t(chosenFile) ? rgb(0.95, 0.55, 0.20) : rgb(0.55, 0.60, 0.70);
        screen = Image::roundedRectangle(topDown(files.x + 20, listTop + i * rowH + 9, 14, 16), 3, icon).over(screen);
    }
    const Color button = st.pressed ? rgb(0.12, 0.33, 0.75) : rgb(0.20, 0.47, 0.96);
    // Covers the button that chrome() drew in the same place, so that the pressed colour can show.
    screen = Image::roundedRectangle(topDown(openX, openTop, 110, 34), 8, button).over(screen);
    Canvas label(60, 14);
    // The label is opaque, so its background must match the button's colour: 0.20, 0.47, 0.96
    // times 255 gives 51, 120, 245, and the pressed 0.12, 0.33, 0.75 gives 31, 84, 191. Change
    // both together, or a box shows around the word.
    label.fill(0, 0, 60, 14, st.pressed ? RGB8{31, 84, 191} : RGB8{51, 120, 245});
    label.text(3, 0, "open", RGB8{255, 255, 255});
    // 240 is the row stride, 60 pixels of 4 bytes. The 14-pixel label sits 10 below the button's
    // top and 10 above its bottom.
    screen = Image::fromBGRA(label.pixels.data(), 60, 14, 240).translated(openX + 28, screenH - openTop - 24).over(screen);
    renderYUV420(screen, IntRect{0, 0, screenW, screenH}, out.data(0), out.stride(0), out.data(1), out.stride(1),
                 out.data(2), out.stride(2));
}

// ---- the pointer --------------------------------------------------------------------

struct Waypoint {
    // Time in seconds and a top-down screen position; a path lists its points in time order.
    double t, x, y;
};

// Starts and ends with zero speed, so the pointer slows down at each waypoint: 0.25 gives about
// 0.16, and 0.5 stays 0.5.
double ease(double u) { return u * u * (3 - 2 * u); }

// Finds the first waypoint not yet passed and eases towards it from the one before. Halfway from
// (1250, 790) at 0 s to (420, 268) at 0.75 s it gives (835, 529). Times outside the path get its
// first or last point; the path must not be empty.
std::pair<double, double> pointerAt(const std::vector<Waypoint>& path, double t) {
    if (t <= path.front().t) return {path.front().x, path.front().y};
    for (std::size_t i = 1; i < path.size(); ++i)
        if (t <= path[i].t) {
            // The divisor is above zero even if two waypoints share a time, since this point is
            // reached only when t is later than the one before.
            const double u = ease((t - path[i - 1].t) / (path[i].t - path[i - 1].t));
            return {path[i - 1].x + (path[i].x - path[i - 1].x) * u, path[i - 1].y + (path[i].y - path[i - 1].y) * u};
        }
    return {path.back().x, path.back().y};
}

int makeDemo(const fs::path& folder) {
    fs::create_directories(folder);
    // Made absolute because the path is also stored in the session, where a relative one would
    // depend on the working directory.
    const fs::path movie = fs::absolute(folder / "raw.mov");

    Script script;
    // The later times follow from this script: typing starts after the click, the file is selected
    // 1 s after the last key, and the button is clicked 0.75 s later. The waypoints below arrive
    // 0.08 to 0.1 s before each click, so a change here must keep them in step.
    script.focusClick = 0.85;
    script.keys = typing(1.05);
    const double typed = script.keys.back().t;
    script.selectClick = typed + 1.0;
    script.openClick = script.selectClick + 0.75;
    const double recordingEnd = script.openClick + 1.6;

    // The middle of the chosen row: 198 + 4 * 34 + 17 = 351.
    const double rowY = listTop + chosenFile * rowH + rowH / 2.0;
    const std::vector<Waypoint> path = {
        {0.0, 1250, 790},
        {0.75, 420, 268},                          // into the editor's empty line
        {1.3, 560, 330},                           // just below the lines being typed
        {typed + 0.2, 575, 338},
        {script.selectClick - 0.08, files.x + 110, rowY},
        {script.openClick - 0.1, openX + 55, openTop + 17},
        {script.openClick + 0.9, openX - 80, openTop - 60},
        {recordingEnd, openX - 86, openTop - 64},
    };

    RecordingSession session;
    session.videoURL = movie;
    session.width = screenW;
    session.height = screenH;
    session.pixelsPerPoint = 1;
    // 120 samples a second, starting just before 0 so that the movie's first moment already has a
    // pointer position.
    for (double t = -0.02; t <= recordingEnd; t += 1.0 / 120) {
        auto [x, y] = pointerAt(path, t);
        session.cursor.push_back({t, x, y});
    }
    for (double t : {script.focusClick, script.selectClick, script.openClick}) {
        // Taken from the same path as the samples, so a click sits where the pointer is at that
        // time.
        auto [x, y] = pointerAt(path, t);
        session.clicks.push_back({t, x, y});
    }
    std::vector<KeyEvent> keys;
    // Only the time and the kind of key are passed on, not which letter was typed.
    for (const Keystroke& k : script.keys)
        keys.push_back({k.t, k.c == ' ' ? KeyKind::space : k.c == '\n' ? KeyKind::enter : k.c == '\b' ? KeyKind::delete_ : KeyKind::regular});
    session.keys = keys;

    // The still parts once, through the engine, into pixels the text is painted on.
    Canvas base(screenW, screenH);
    renderBGRA(chrome(), IntRect{0, 0, screenW, screenH}, base.pixels.data(), std::ptrdiff_t(screenW) * 4);
    int mx = 18;
    for (const std::string word : {"files", "edit", "view", "go", "window", "help"}) mx = base.text(mx, 7, word, RGB8{235, 235, 240}) + 16;
    base.text(screenW - 70, 7, "10:42", RGB8{235, 235, 240});
    // "files" is 5 * 12 = 60 pixels wide, so starting 30 left of the middle centres it. This title
    // never changes and can be part of `base`; the editor's does, so drawScreen() paints it.
    base.text(int(files.x + files.w / 2 - 30), int(files.top) + 11, "files", RGB8{90, 90, 96});

    // Encoded as the recorder does: only pictures that changed, at their capture times.
    // A lower rate and a slower preset than a live capture keep the bundled file small.
    MovieWriterSettings ws = MovieWriterSettings::capture(screenW, screenH);
    ws.averageBitRate = 2'500'000;
    ws.expectedFrameRate = int(captureRate);
    ws.preset = "veryfast";
    ws.tune.clear();
    MovieWriter writer(movie, ws);
    // Empty until the first picture, so the one at time 0 is written whatever its state.
    std::optional<ScreenState> shown;
    int pictures = 0;
    // Time is worked out from the whole-number tick rather than summed up, so rounding errors do
    // not build up over the recording.
    for (int tick = 0; tick / captureRate < recordingEnd; ++tick) {
        const double t = tick / captureRate;
        ScreenState st = stateAt(script, t);
        if (shown && *shown == st) continue;
        MovieWriter::Frame f = writer.newFrame();
        drawScreen(st, base, f);
        writer.append(std::move(f), t);
        // The state is moved away here, so this has to come after drawScreen() has used it.
        shown = std::move(st);
        ++pictures;
    }
    // The last change is the file opening, 0.15 s after the click, so the end time has to be given
    // for the final picture to stay up for the remaining 1.45 s or so.
    writer.finish(recordingEnd);
    // Saved only after the movie is finished: if encoding throws, no new events.json is written.
    session.save(folder / "events.json");
    std::printf("Wrote %s (%d pictures, %.1f s, %.2f MB) and events.json\n", movie.c_str(), pictures, recordingEnd,
                double(fs::file_size(movie)) / 1e6);
    return 0;
}

// Loads the session, changes only the movie's path and saves it under `copy`. The path is tidied
// as text, without looking at the disk, so the movie need not exist yet.
int relocate(const fs::path& events, const fs::path& movie, const fs::path& copy) {
    RecordingSession session = RecordingSession::load(events);
    session.videoURL = fs::absolute(movie).lexically_normal();
    session.save(copy);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps libav's informational messages out of the tool's output.
    av_log_set_level(AV_LOG_ERROR);
    try {
        if (argc == 5 && std::string(argv[1]) == "--relocate") return relocate(argv[2], argv[3], argv[4]);
        // A leading '-' is refused, so a mistyped option prints the usage instead of creating a
        // folder of that name.
        if (argc == 2 && argv[1][0] != '-') return makeDemo(argv[1]);
        std::fprintf(stderr, "usage: make_demo <folder> | make_demo --relocate <events.json> <movie> <copy.json>\n");
        // Exit code 2 means wrong arguments; 1 means that the work itself failed.
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_demo: %s\n", e.what());
        return 1;
    }
}
