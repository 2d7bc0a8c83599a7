; the mailing lists of the test site
name=kestra-users@lists.example.net sender=owner-kestra-users@lists.example.net local=john echoarea=KESTRA.USERS status=free subscribe=owner
name="fido-ml@example.net" sender=!X-Mailing-List:fido-ml@example.net local=jane echoarea=FIDO.ML
