# quorra.app - remote applications, service lists and syntax lists.
[ECHO_SCP]
PORT_NUMBER = 104
HOST_NAME   = localhost
