"""Recording sound through the real application's toolbar, on X11 with a private PulseAudio
server (a null sink as the desktop's output, a null source "Headset" as the microphone):
- Nothing is chosen at first: the microphone button says "No microphone", the desktop sound
  is off.
- The microphone's menu lists the server's inputs by description after "No microphone";
  choosing one and turning the desktop sound on is remembered in the config folder.
- While counting down and recording the microphone shows itself live, on the toolbar and on
  the main window's recording face (what stays in sight on Wayland); unplugged mid-take
  (its module unloaded) it says it no longer records, the recording goes on, and the editor
  tells where the microphone stopped and why.
- Without a sound server the toolbar's sound buttons are off, saying so, and a recording is
  still made, without sound."""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from ui_session import Desktop
import pyatspi  # noqa: E402  (after ui_session has set up the accessibility bus)

BUTTON = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL


class SoundServer:
    """A private PulseAudio server as tests/support/SoundServer starts one; the environment
    of this process (and so of the application it starts) points at it while it runs."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="reelwright-ui-sound-")
        socket = os.path.join(self.folder, "native")
        self.env = dict(os.environ, PULSE_RUNTIME_PATH=os.path.join(self.folder, "pulse"),
                        PULSE_STATE_PATH=os.path.join(self.folder, "state"), PULSE_SERVER="unix:" + socket)
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--system=no", "--disallow-exit", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes",
             "-L", "module-null-sink sink_name=rw_test rate=48000 format=float32le channels=1",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket],
            env=dict(self.env, HOME=self.folder, XDG_RUNTIME_DIR=self.folder),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 15
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            if time.monotonic() > end or self.server.poll() is not None:
                raise RuntimeError("the test's PulseAudio server did not come up")
            time.sleep(0.1)
        os.environ["PULSE_SERVER"] = self.env["PULSE_SERVER"]

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, check=True).stdout.strip()

    def close(self):
        self.server.terminate()
        self.server.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)


def wait_toolbar(d, when):
    return d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                      message=f"the toolbar {when}".rstrip())


def recordings(d):
    return sorted(glob.glob(os.path.join(d.home, "Videos", "Reelwright", "*")))


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def main(executable):
    sound = SoundServer()
    mic_module = sound.pactl("load-module", "module-null-source", "source_name=rw_mic", "description=Headset")
    d = Desktop(executable, tray=True)
    try:
        toolbar = wait_toolbar(d, "at launch")
        mic = d.wait_for(lambda: d.find(toolbar, BUTTON, "Microphone: No microphone"), message="the microphone button")
        desktop = d.find(toolbar, None, "Desktop sound")
        assert desktop is not None and not checked(desktop), "the desktop sound was on before it was chosen"

        # The menu, listed as it opens: "No microphone", then the server's inputs.
        # A popup menu is no part of the accessibility tree (a screen reader follows its focus):
        # the keys choose in it, as they would for a keyboard user.
        d.click(mic)
        time.sleep(1)
        d.key("Down", "Down", "Return")
        d.wait_for(lambda: d.find(toolbar, BUTTON, "Microphone: Headset"), message="the chosen microphone")
        d.click(desktop)
        d.wait_for(lambda: checked(desktop), timeout=5, message="the desktop sound on")
        kept = os.path.join(d.home, ".config", "reelwright", "sound.json")
        d.wait_for(lambda: os.path.exists(kept) and json.load(open(kept)) == {"microphone": "rw_mic", "desktopSound": True},
                   timeout=5, message=f"the choices in {kept}")

        # Live from the countdown on; unplugged, it says so and the recording goes on.
        d.click(d.find(toolbar, BUTTON, "Record"))
        d.wait_for(lambda: d.find(toolbar, None, "Microphone on: Headset"), message="the live microphone in the countdown")
        d.wait_for(lambda: d.find(toolbar, BUTTON, "Stop"), message="the recording controls")
        d.wait_for(lambda: d.find(toolbar, None, "Microphone on: Headset"), message="the live microphone while recording")
        # Where a screen cast would record the toolbar (Wayland), the main window's recording
        # face is what stays in sight: it shows the live microphone as well.
        item = d.wait_for(lambda: d.tray_items(), message="the tray item")[0]
        d.tray_click(item, "Show Reelwright")
        face = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                          message="the main window while recording")
        d.wait_for(lambda: d.find(face, None, "Microphone on: Headset"), message="the live microphone on the recording face")
        assert d.find(face, None, "Microphone level") is not None, "no microphone level on the recording face"
        time.sleep(1.0)
        sound.pactl("unload-module", mic_module)
        d.wait_for(lambda: d.find(toolbar, None, "Microphone not recording: Headset"), timeout=10,
                   message="the microphone no longer live")
        d.wait_for(lambda: d.find(face, None, "Microphone not recording: Headset"), timeout=5,
                   message="the recording face's microphone no longer live")
        time.sleep(0.5)
        d.click(d.find(toolbar, BUTTON, "Stop"))
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"), timeout=30,
                                 message="the editor")
        notice = d.wait_for(lambda: d.find(main_window, LABEL, pattern=r"The microphone stopped at 0:0\d: .*"),
                            timeout=60, message="the editor's note of the stopped microphone")
        assert "Headset" in notice.name and "is gone" in notice.name, notice.name
        folder = recordings(d)[0]
        tracks = {t["kind"]: t for t in json.load(open(os.path.join(folder, "events.json")))["soundTracks"]}
        assert tracks["microphone"]["end"] == "sourceGone" and 1.0 <= tracks["microphone"]["endedEarly"] <= 4, tracks
        assert tracks["desktop"]["end"] == "stopped" and "endedEarly" not in tracks["desktop"], tracks

        # No sound server at the next start: the buttons are off and say why; a take is still made.
        d.app.send_signal(signal.SIGTERM)
        d.wait_for(lambda: d.app.poll() is not None, timeout=20, message="the application to end")
        sound.close()
        d.app = subprocess.Popen([executable], env=d.env, stdout=d.log, stderr=subprocess.STDOUT)
        toolbar = wait_toolbar(d, "without a sound server")
        def saying_no_server():
            button = d.find(toolbar, BUTTON, pattern="Microphone: .*")
            return button if button is not None and button.description == "No sound server" else None
        mic = d.wait_for(saying_no_server, message="the microphone button saying there is no sound server")
        assert mic.name == "Microphone: rw_mic", f"the remembered microphone shows as {mic.name!r}"
        desktop = d.find(toolbar, None, "Desktop sound")
        # The choice stands (remembered), though nothing can be recorded now.
        assert desktop.description == "No sound server" and checked(desktop), desktop.description
        d.click(d.find(toolbar, BUTTON, "Record"))
        d.wait_for(lambda: d.find(toolbar, BUTTON, "Stop"), message="the recording without sound")
        time.sleep(1)
        d.click(d.find(toolbar, BUTTON, "Stop"))
        d.wait_for(lambda: len(recordings(d)) == 2 and os.path.exists(os.path.join(recordings(d)[1], "events.json")),
                   timeout=30, message="the second recording")
        tracks = json.load(open(os.path.join(recordings(d)[1], "events.json")))["soundTracks"]
        assert all(t["end"] == "notStarted" and t["reason"].startswith("No sound server") for t in tracks), tracks
        print("sound flow: ok")
        return 0
    finally:
        d.close()
        if sound.server.poll() is None:
            sound.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
