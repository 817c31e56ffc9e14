// Portable runtime: everything.
#ifndef QPR_H
#define QPR_H

#include <qpr/qpr_base.h>
#include <qpr/qpr_sync.h>
#include <qpr/qpr_thread.h>
#include <qpr/qpr_addr.h>
#include <qpr/qpr_socket.h>
#include <qpr/qpr_file.h>

#endif
