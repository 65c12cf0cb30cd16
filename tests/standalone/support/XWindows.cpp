#include "XWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// Xlib's default handler ends the process on any error, and a window of another process can
// go at any moment; the caller sees the failure in the result instead.
int ignoreError (Display*, XErrorEvent*) { return 0; }

Window toWindow (const std::string& windowId) { return (Window) std::stoul (windowId); }

// The number of bits to shift a masked channel down to 8 bits.
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1ul) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}
} // namespace

bool sendCloseRequest (const std::string& displayName, const std::string& windowId)
{
    auto* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return false;

    XSetErrorHandler (ignoreError);

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = toWindow (windowId);
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const auto sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event) != 0;
    XSync (display, False);
    XCloseDisplay (display);
    return sent;
}

std::optional<std::uint32_t> readWindowPixel (const std::string& displayName, const std::string& windowId, int x, int y)
{
    auto* display = XOpenDisplay (displayName.c_str());

    if (display == nullptr)
        return std::nullopt;

    XSetErrorHandler (ignoreError);

    std::optional<std::uint32_t> colour;
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, toWindow (windowId), &attributes) != 0 && attributes.map_state == IsViewable
        && x >= 0 && y >= 0 && x < attributes.width && y < attributes.height)
    {
        if (auto* image = XGetImage (display, toWindow (windowId), x, y, 1, 1, AllPlanes, ZPixmap))
        {
            const auto pixel = XGetPixel (image, 0, 0);
            const auto channel = [pixel] (unsigned long mask)
            {
                return (std::uint32_t) (((pixel & mask) >> shiftOf (mask)) & 0xffu);
            };

            colour = (channel (image->red_mask) << 16) | (channel (image->green_mask) << 8) | channel (image->blue_mask);
            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return colour;
}
