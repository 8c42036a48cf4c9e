"""The viewer control of network cameras, from Python.

    import tespview
    with tespview.Control() as c:
        c.host = "127.0.0.1"
        c.port = 8080
        c.OpenSession()
        event_id, info = c.wait_event("NoticeSession")
        c.StartPicture()
        c.wait_event("NoticePicture")
        open("picture.jpg", "wb").write(c.jpeg())

The package drives the control module (libtespviewctl.so) through its C interface. It finds
the module through TESPVIEW_MODULE, else the path registration wrote for the control's class
id, else the library folders of the installation, else the system's loader.
"""
from . import constants
from ._native import CLSID, find_module
from .control import Control, Error, Picture

__version__ = "3.0.7"
__all__ = ["Control", "Error", "Picture", "CLSID", "constants", "find_module", "pump"]


def pump(seconds=0.0, module=None):
    """Runs the calling thread's message loop for seconds (0: what is pending) without a control
    at hand, for a thread with several; returns the number of messages handled."""
    from . import _native
    return _native.pump(_native.load(module), seconds)
