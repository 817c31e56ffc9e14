// Portable runtime: sockets, select and poll.
#ifndef QPR_SOCKET_H
#define QPR_SOCKET_H

#include <poll.h>
#include <sys/select.h>
#include <sys/time.h>

#include <qpr/qpr_addr.h>

// Sockets are platform descriptors; -1 for none. Sends never raise SIGPIPE.
#define QPR_INVALID_SOCKET (-1)

QPR_BEGIN_DECLS

// Pass-through functions: the system call's result; the reason of a failure
// stays in the system error. Family codes are 2 / 30.
int32_t QPR_CreateSocket(int32_t nFamily, int32_t nType, int32_t nProtocol) QPR_NOEXCEPT;
// Shuts both directions down first when bShutDown is set, then closes.
int32_t QPR_CloseSocket(int32_t hSock, int32_t bShutDown) QPR_NOEXCEPT;
int32_t QPR_ShutDown(int32_t hSock, int32_t nHow) QPR_NOEXCEPT;
int32_t QPR_Bind(int32_t hSock, const QPR_ADDR_T* pAddr) QPR_NOEXCEPT;
int32_t QPR_Send(int32_t hSock, const void* pData, int32_t nLen) QPR_NOEXCEPT;
// Bytes received, 0 when the peer closed in order, or -1.
int32_t QPR_Recv(int32_t hSock, void* pBuf, int32_t nSize) QPR_NOEXCEPT;
// As QPR_Recv, but never waits whatever the socket's mode: -1 with the
// system error EAGAIN when nothing is there.
int32_t QPR_RecvNoWait(int32_t hSock, void* pBuf, int32_t nSize) QPR_NOEXCEPT;
int32_t QPR_SendTo(int32_t hSock, const void* pData, int32_t nLen,
                   const QPR_ADDR_T* pDest) QPR_NOEXCEPT;
// Stores the sender's address when pFrom is not null.
int32_t QPR_RecvFrom(int32_t hSock, void* pBuf, int32_t nSize, QPR_ADDR_T* pFrom) QPR_NOEXCEPT;
int32_t QPR_Ioctl(int32_t hSock, int32_t nCommand, void* pArg) QPR_NOEXCEPT;
// select on a copy of the time value (the caller's value is never changed).
int32_t QPR_Select(int32_t nFds, fd_set* pRead, fd_set* pWrite, fd_set* pError,
                   const struct timeval* pTimeOut) QPR_NOEXCEPT;
// Non-zero when the descriptor's bit is set.
int32_t QPR_FdIsSet(int32_t hFd, fd_set* pSet) QPR_NOEXCEPT;

// Options.
int32_t QPR_SetNonBlock(int32_t hSock, int32_t bOn) QPR_NOEXCEPT;
// How long a receive on the blocking socket waits before it fails with the
// system error EAGAIN; 0 for no limit. 0 / -1.
int32_t QPR_SetRecvTimeOut(int32_t hSock, uint32_t dwMs) QPR_NOEXCEPT;
int32_t QPR_SetNoDelay(int32_t hSock, int32_t bOn) QPR_NOEXCEPT;
int32_t QPR_SetReuseAddr(int32_t hSock, int32_t bOn) QPR_NOEXCEPT;
int32_t QPR_LingerOn(int32_t hSock, uint16_t wSeconds) QPR_NOEXCEPT;
int32_t QPR_SetMultiCastTTL(int32_t hSock, int32_t nTTL) QPR_NOEXCEPT;
// Either pointer may be null; 0 when every requested read succeeded.
int32_t QPR_GetBuffSize(int32_t hSock, int32_t* pSendSize, int32_t* pRecvSize) QPR_NOEXCEPT;
// A size of 0 leaves that buffer unchanged; 0 when every change succeeded.
int32_t QPR_SetBuffSize(int32_t hSock, int32_t nSendSize, int32_t nRecvSize) QPR_NOEXCEPT;
// IPv4: group and local interface address; IPv6: group bytes with the
// group record's dwFlowInfo as interface index (0 = system's choice).
int32_t QPR_JoinMultiCastGroup(int32_t hSock, const QPR_ADDR_T* pLocal,
                               const QPR_ADDR_T* pGroup) QPR_NOEXCEPT;
int32_t QPR_LeaveMultiCastGroup(int32_t hSock, const QPR_ADDR_T* pLocal,
                                const QPR_ADDR_T* pGroup) QPR_NOEXCEPT;

// 0 connected, -1 failed; the socket is blocking afterwards in every case.
// Time-out in milliseconds, -1 for a plain blocking connect.
int32_t QPR_ConnectWithTimeOut(int32_t hSock, const QPR_ADDR_T* pServer,
                               int32_t nTimeOut) QPR_NOEXCEPT;
// Bytes sent: less than nLen when the time ran out or a send failed.
// Time-out in milliseconds, -1 for no limit.
int32_t QPR_Sendn(int32_t hSock, const void* pData, int32_t nLen, int32_t nTimeOut) QPR_NOEXCEPT;
// poll that survives signals; *pTimeOut (ms, null or -1 = no limit) gets
// the time left. Ready descriptors, 0 at time-out, -1 on error.
int32_t QPR_PollEx(struct pollfd* pFds, int32_t nCount, int32_t* pTimeOut) QPR_NOEXCEPT;

QPR_END_DECLS

#endif
