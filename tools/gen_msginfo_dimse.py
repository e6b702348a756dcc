"""Hand-written message information: the services that are not storage
services and the DICOMDIR records.  Part of tools/gen_msginfo.py."""


def directory_records(gen):
    return []


def service_sections(gen):
    pass
