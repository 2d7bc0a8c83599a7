; Mailing lists carried as echo areas, one list per line: key=value fields.
; sender=ADDRESS matches the sender address; sender=!Header:value matches a header line.
name=kestra-users@lists.example.net sender=owner-kestra-users@lists.example.net local=john echoarea=KESTRA.USERS status=free subscribe=owner
name=fido-talk@lists.example.net sender=!List-Id:fido-talk.lists.example.net local=jane echoarea=FIDO.TALK status=moderated subscribe=free
