"""dlopen_probe.py <library>: loads the toolkit library into Python with
ctypes (dlopen underneath), starts it with the configuration TARN_INI
names, registers and releases an application on the main thread and on a
new one, and stops it.  Prints "loaded with ctypes" and exits 0."""
import ctypes
import sys
import threading


def register_and_release(library, title):
    identifier = ctypes.c_int(-1)
    if library.QV_Register_Application(ctypes.byref(identifier), title) != 1:
        return False
    return library.QV_Release_Application(ctypes.byref(identifier)) == 1


def main():
    library = ctypes.CDLL(sys.argv[1])
    library.QV_Error_Message.restype = ctypes.c_char_p
    status = library.QV_Library_Initialization(None, None, None)
    if status != 1:
        sys.exit("start-up failed: %d (%s)" % (status, library.QV_Error_Message(status).decode()))
    if not register_and_release(library, b"CTYPES_MAIN"):
        sys.exit("registering on the main thread failed")
    results = []
    thread = threading.Thread(
        target=lambda: results.append(register_and_release(library, b"CTYPES_THREAD")))
    thread.start()
    thread.join()
    if results != [True]:
        sys.exit("registering on a new thread failed")
    if library.QV_Library_Release() != 1:
        sys.exit("release failed")
    print("loaded with ctypes")


if __name__ == "__main__":
    main()
