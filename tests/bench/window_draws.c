/* Reports every time an X window's contents are drawn, for the app benchmark: one line
 * "draw <wall-clock milliseconds>" per damage notification of the window given by its id.
 * What the page has in its document reaches the screen only when the window is drawn, and under a
 * loaded machine that can be seconds later. Runs until it is terminated or the window goes. */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

static int on_error(Display *display, XErrorEvent *error) {
  (void)display;
  fprintf(stderr, "window_draws: X error %d\n", error->error_code);
  exit(1);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: window_draws <window id>\n");
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "window_draws: cannot open the display\n");
    return 1;
  }
  int event_base, error_base;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) {
    fprintf(stderr, "window_draws: the X server has no DAMAGE extension\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  XSelectInput(display, window, StructureNotifyMask);
  printf("watching\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == DestroyNotify) break;
    if (event.type != event_base + XDamageNotify) continue;
    struct timeval now;
    gettimeofday(&now, NULL);
    printf("draw %lld\n", (long long)now.tv_sec * 1000 + now.tv_usec / 1000);
    fflush(stdout);
    XDamageSubtract(display, damage, None, None);
  }
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}
