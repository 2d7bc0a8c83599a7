name=solo@example.net sender=solo-owner@example.net echoarea=SOLO
